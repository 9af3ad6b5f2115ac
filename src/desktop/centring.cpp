#include "desktop/centring.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget> g_main;

void MoveOverMain(QWidget* window) {
  QWidget* main = g_main.data();
  if (main == nullptr || window == main || !main->isVisible()) return;
  // move() of a top-level window places its frame.
  window->move(CentredPosition(window->frameGeometry(), main->frameGeometry()));
}

// Centres once more when the window is shown, when its real size is known.
class CentreOnShow : public QObject {
 public:
  explicit CentreOnShow(QObject* parent) : QObject(parent) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      MoveOverMain(static_cast<QWidget*>(watched));
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};

}  // namespace

QPoint CentredPosition(const QRect& window, const QRect& main) {
  int x = main.x() + (main.width() - window.width()) / 2;
  int y = main.y() + (main.height() - window.height()) / 2;
  return QPoint(x, y);
}

void SetCentringMainWindow(QWidget* main) { g_main = main; }

void CentreOverMain(QWidget* window) {
  if (window == nullptr) return;
  window->adjustSize();
  MoveOverMain(window);
  window->installEventFilter(new CentreOnShow(window));
}
