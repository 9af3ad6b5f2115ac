#include "desktop/icons.h"

#include <QByteArray>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "view/frontend.h"

// The resource is in the desktop's static library: made known once.
static void LoadIconResource() { Q_INIT_RESOURCE(icons); }

namespace {

// The picture's bright red, which the idle icon draws dark.
constexpr char kBrightRed[] = "#ff0000";
constexpr char kDarkRed[] = "#800000";

const QByteArray& Picture(int icon) {
  static const QByteArray running = []() {
    LoadIconResource();
    QFile file(QStringLiteral(":/icons/revstack.svg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  static const QByteArray idle = QByteArray(running).replace(kBrightRed, kDarkRed);
  return icon == kIconRunning ? running : idle;
}

}  // namespace

QPixmap DrawProgramIcon(int icon, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(Picture(icon));
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return pixmap;
}

QIcon ProgramIcon(int icon) {
  QIcon result;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) result.addPixmap(DrawProgramIcon(icon, size));
  return result;
}
