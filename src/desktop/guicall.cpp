#include "desktop/guicall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <memory>

#include "view/frontend.h"

namespace {

// How long one wait lasts before the caller looks at the shutdown flag again.
constexpr int kWaitSliceMs = 20;

}  // namespace

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void RunOnGuiThread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  if (ShutdownBegun()) return;
  // The call and its semaphore are shared: a caller that gave up leaves them
  // to the GUI thread, which may still run the call later.
  auto done = std::make_shared<QSemaphore>(0);
  auto call = std::make_shared<std::function<void()>>(std::move(fn));
  QMetaObject::invokeMethod(
      app,
      [done, call]() {
        if (!ShutdownBegun()) (*call)();
        done->release();
      },
      Qt::QueuedConnection);
  while (!done->tryAcquire(1, kWaitSliceMs)) {
    if (ShutdownBegun()) return;
  }
}
