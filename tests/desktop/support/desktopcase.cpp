/*
 * Gives each desktop test its own surroundings and puts the process back afterwards. Begin enters
 * a new folder, redirects the configuration path and writes settings that point at a loopback port
 * nobody listens on. OpenWindow registers its window with the front end and the centring code; End
 * stops the worker and waits for the connection thread before it withdraws those registrations and
 * destroys the window. ModalAnswerer works from a timer, since a modal dialog holds the test
 * inside its own event loop. The remaining functions exchange queue lines and settings with the
 * program through files.
 */
#include "desktop/support/desktopcase.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <sstream>

#include "client/scheduler.h"
#include "compute/worker.h"
#include "desktop/centring.h"
#include "desktop/frontend.h"
#include "desktop/mainwindow.h"
#include "platform/clock.h"
#include "shell/autostart.h"
#include "support/loopback.h"
#include "support/programstate.h"
#include "view/quitting.h"

namespace {}  // namespace

bool DesktopCase::Begin() {
  if (!folder_.Enter("revstack-desktop")) return false;
  active_ = true;
  const char* config = getenv("XDG_CONFIG_HOME");
  // Kept apart from the value, so that End can tell a variable that was unset from one that was
  // set but empty.
  had_config_ = config != nullptr;
  if (had_config_) saved_config_ = config;
  setenv("XDG_CONFIG_HOME", (folder_.Path() + "/config").c_str(), 1);
  ResetProgramState();
  SetAutostartExecutable(folder_.Path() + "/revstack");
  // Bound but never listening: every call of the coordinator is refused at once.
  int port = 0;
  refusing_fd_ = BindLoopback(&port);
  WriteFile("REVSTACK.INI", "ServerHost=127.0.0.1\r\nServerPort=" + std::to_string(port) + "\r\n");
  return true;
}

void DesktopCase::End() {
  if (!active_) return;
  active_ = false;
  Quitting = 1;
  WaitForWorker();
  // At most 300 waits of 10 ms, about three seconds; qWait keeps events running, so a thread
  // waiting on the GUI can finish.
  for (int i = 0; i < 300 && ConnectionThreadRunning(); ++i) QTest::qWait(10);
  // Queued calls that gave up may still be waiting for the GUI thread.
  QCoreApplication::processEvents();
  // Both registrations hold the window's raw pointer, so they go before the window does.
  InstallDesktopFrontEnd(nullptr);
  SetCentringMainWindow(nullptr);
  window_.reset();
  ResetProgramState();
  if (refusing_fd_ >= 0) close(refusing_fd_);
  refusing_fd_ = -1;
  if (had_config_) {
    setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  folder_.Leave();
}

MainWindow* DesktopCase::OpenWindow(bool show) {
  window_ = std::make_unique<MainWindow>();
  InstallDesktopFrontEnd(window_.get());
  SetCentringMainWindow(window_.get());
  if (show) {
    window_->Place(100, 80, 740, 480);
    window_->ShowInitially(kShowNormal);
    window_->activateWindow();
    if (!QTest::qWaitForWindowExposed(window_.get())) return nullptr;
    // Some platforms activate no window; the keys of a test need it.
    if (!QTest::qWaitForWindowActive(window_.get())) return nullptr;
  }
  return window_.get();
}

ModalAnswerer::ModalAnswerer(Answer answer) : answer_(std::move(answer)), timer_(new QTimer) {
  timer_->setInterval(10);
  QObject::connect(timer_, &QTimer::timeout, [this]() { Poll(); });
  timer_->start();
}

ModalAnswerer::~ModalAnswerer() {
  timer_->stop();
  delete timer_;
}

void ModalAnswerer::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal == last_ || !modal->isVisible()) return;
  // Noted before the answer runs: an answer that processes events lets the timer call Poll again,
  // and the same window must not be answered twice.
  last_ = modal;
  Seen seen;
  seen.object_name = modal->objectName();
  seen.title = modal->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) seen.text = box->text();
  seen.frame = modal->frameGeometry();
  seen_.push_back(seen);
  if (answer_) answer_(modal);
  if (modal->isVisible()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  }
}

std::string HeavyUnit(int number, const std::string& name) {
  std::vector<int> values(100);
  std::iota(values.begin(), values.end(), 1);
  // Seeded from the number alone, so a unit's stack is the same on each run.
  std::mt19937 random(static_cast<unsigned>(number) * 7919u + 17u);
  std::shuffle(values.begin(), values.end(), random);
  std::string line = "WORK=" + std::to_string(number) + "," + name + ",110";
  for (int v : values) line += "," + std::to_string(v);
  return line;
}

void WriteQueueFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFile("FLIPWORK.INI", text);
}

std::string SettingOnDisk(const std::string& key) {
  std::istringstream in(ReadFile("REVSTACK.INI"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The equals sign is part of the comparison, so asking for "Left" cannot match a longer key
    // such as "LeftEdge".
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "<none>";
}
