// Dialogs and message boxes open centred over the main window while it is
// visible, and where the window system puts them otherwise.
#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// The top-left corner that puts a window of frame rectangle `window` with its
// centre on the centre of `main`: each axis is main's start plus half the
// difference of the two lengths, the half dropping its fraction towards zero,
// so a window larger than main overhangs it on every side.
QPoint CentredPosition(const QRect& window, const QRect& main);

// The window centring uses; nullptr for none.
void SetCentringMainWindow(QWidget* main);

// Moves a dialog or message box over the main window when that window is
// visible; the main window itself is never moved. Centres again, with the
// real frame, when the window is shown.
void CentreOverMain(QWidget* window);
