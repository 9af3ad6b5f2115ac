// The program's two icons, drawn from its scalable picture (dist/revstack.svg,
// the icon the desktop entry names): a stack of red bars that widen
// downwards, bright while computing (kIconRunning) and dark red while idle
// (kIconIdle).
#pragma once

#include <QIcon>
#include <QPixmap>

// The picture of one icon at size x size pixels.
QPixmap DrawProgramIcon(int icon, int size);

// The icon with its picture at each size a desktop asks for (16 to 256).
QIcon ProgramIcon(int icon);
