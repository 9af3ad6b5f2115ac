#include "desktop/icons.h"

#include <QPainter>

#include "view/frontend.h"

QPixmap DrawProgramIcon(int icon, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QColor red = icon == kIconRunning ? QColor(255, 0, 0) : QColor(128, 0, 0);
  QPainter painter(&pixmap);
  // Five bars, the top one narrowest, each a little wider than the one above,
  // with a gap between them; at 16 pixels each bar is two pixels high.
  constexpr int kBars = 5;
  const double step = size / static_cast<double>(kBars * 3 + 1);
  for (int i = 0; i < kBars; ++i) {
    double height = step * 2;
    double top = step * (1 + i * 3);
    double width = size * (0.3 + 0.7 * i / (kBars - 1));
    double left = (size - width) / 2;
    QRectF bar(left, top, width, height);
    painter.fillRect(bar.toAlignedRect().intersected(QRect(0, 0, size, size)), red);
  }
  return pixmap;
}

QIcon ProgramIcon(int icon) {
  QIcon result;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) result.addPixmap(DrawProgramIcon(icon, size));
  return result;
}
