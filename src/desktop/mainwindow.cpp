#include "desktop/mainwindow.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "desktop/icons.h"
#include "desktop/logwidget.h"
#include "platform/signals.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/control.h"
#include "shell/mainloop.h"
#include "shell/statusline.h"
#include "view/menus.h"
#include "view/quitting.h"
#include "view/title.h"

namespace {

// How often a wanted tray icon looks whether the tray came or went.
constexpr int kTrayWatchMs = 1000;
// How often commands posted by the core are looked for between events.
constexpr int kPostedPollMs = 50;
// The status bar's sections keep as far off the edges as the log's text.
constexpr int kLogMarginPx = 4;
// How often the status bar takes the status line.
constexpr int kStatusRefreshMs = 1000;
// How long a restored window waits for its window manager's frame.
constexpr int kRestoreWatchMs = 50;
constexpr int kRestoreWatchTicks = 60;
// The size the window opens with when no rectangle was saved.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 400;

QString Text(const char* text) { return QString::fromLatin1(text); }

// The item of one menu: the run command's item stands for Continue and Stop.
QAction* MenuAction(const std::map<int, QAction*>& actions, QAction* run, int command) {
  if (command == kCmdContinue || command == kCmdStop) return run;
  auto it = actions.find(command);
  return it == actions.end() ? nullptr : it->second;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Revstack Class");
  setWindowTitle(Text(kProgramTitle));
  setWindowIcon(ProgramIcon(kIconRunning));
  log_ = new LogWidget(this);
  setCentralWidget(log_);
  connect(log_, &LogWidget::PopupRequested, this, &MainWindow::ShowPopup);
  BuildMenus();
  BuildShortcuts();
  // Under the log, in two rows: the unit and its progress; the work done and
  // waiting, and the calls of the coordinator. A section too long for its
  // room is cut short with "...", its whole text in its tip.
  QWidget* sections = new QWidget(this);
  QGridLayout* grid = new QGridLayout(sections);
  grid->setContentsMargins(kLogMarginPx, 0, kLogMarginPx, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(0);
  for (int i = 0; i < 4; ++i) {
    QLabel* label = new QLabel(sections);
    label->setObjectName(QStringLiteral("status%1").arg(i));
    label->setTextFormat(Qt::PlainText);
    // The window may be narrower than the texts: they never widen it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(label, i / 2, i % 2);
    status_labels_.push_back(label);
  }
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(1, 3);
  statusBar()->addWidget(sections, 1);
  statusBar()->setSizeGripEnabled(false);
  status_timer_ = new QTimer(this);
  status_timer_->setInterval(kStatusRefreshMs);
  connect(status_timer_, &QTimer::timeout, this, &MainWindow::RefreshStatusBar);
  status_timer_->start();

  tray_ = new QSystemTrayIcon(this);
  tray_->setIcon(ProgramIcon(kIconIdle));
  // A single click (the activation, as Linux desktops use a tray icon) and a
  // double click both show or hide the window. A double click begins with a
  // single click: that one waits for the double-click time and is dropped
  // when the double click follows.
  single_click_ = new QTimer(this);
  single_click_->setSingleShot(true);
  connect(single_click_, &QTimer::timeout, this, &MainWindow::ToggleFromTray);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
      single_click_->start(QApplication::doubleClickInterval());
    } else if (reason == QSystemTrayIcon::DoubleClick) {
      single_click_->stop();
      ToggleFromTray();
    } else if (reason == QSystemTrayIcon::Context) {
      ShowPopup(QCursor::pos());
    }
  });
  tray_watch_ = new QTimer(this);
  tray_watch_->setInterval(kTrayWatchMs);
  connect(tray_watch_, &QTimer::timeout, this, &MainWindow::ShowTrayIfPossible);

  posted_timer_ = new QTimer(this);
  posted_timer_->setInterval(kPostedPollMs);
  connect(posted_timer_, &QTimer::timeout, this, &MainWindow::RunPosted);
  posted_timer_->start();
  restore_watch_ = new QTimer(this);
  restore_watch_->setInterval(kRestoreWatchMs);
  connect(restore_watch_, &QTimer::timeout, this, [this]() {
    ApplyRestoredFrame();
    // Done once a frame was taken into account, or after the wait.
    if (!restore_extra_.isEmpty() || ++restore_ticks_ >= kRestoreWatchTicks) {
      restore_watch_->stop();
      RememberNormalFrame();
    }
  });
  resize(kDefaultWidth, kDefaultHeight);
  normal_frame_ = QRect(0, 0, kDefaultWidth, kDefaultHeight);
}

MainWindow::~MainWindow() { delete popup_; }

void MainWindow::BuildMenus() {
  // One pass per menu over the shared table: the window menu's sub-menus sit
  // in the menu bar, the pop-up's inside one menu named "POPUP".
  popup_ = new QMenu(QStringLiteral("POPUP"));
  for (int place : {kInWindowMenu, kInPopupMenu}) {
    const bool popup = place == kInPopupMenu;
    std::vector<QMenu*> open;
    for (size_t i = 0; i < kMenuEntryCount; ++i) {
      const MenuEntry& entry = kMenuEntries[i];
      if ((entry.place & place) == 0) continue;
      switch (entry.kind) {
        case kMenuBegin: {
          QMenu* menu = nullptr;
          if (!open.empty()) {
            menu = open.back()->addMenu(Text(entry.text));
          } else if (popup) {
            menu = popup_->addMenu(Text(entry.text));
          } else {
            menu = menuBar()->addMenu(Text(entry.text));
          }
          open.push_back(menu);
          break;
        }
        case kMenuEnd:
          if (!open.empty()) open.pop_back();
          break;
        case kMenuSeparator:
          if (!open.empty()) open.back()->addSeparator();
          break;
        case kMenuItem: {
          if (open.empty()) break;
          QAction* action = open.back()->addAction(Text(entry.text));
          action->setData(entry.command);
          action->setEnabled(!entry.greyed);
          // The keys are the window's shortcuts; the text after the tab only
          // names them.
          action->setShortcutContext(Qt::WidgetShortcut);
          connect(action, &QAction::triggered, this, [this, action]() { Command(action->data().toInt()); });
          (popup ? popup_actions_ : window_actions_)[entry.command] = action;
          if (entry.command == kCmdContinue) (popup ? run_popup_ : run_window_) = action;
          break;
        }
      }
    }
  }
  // The marks of the window menu only: in the pop-up these items always show
  // unmarked and enabled.
  for (int command : {kCmdTrayIcon, kCmdNoIcon, kCmdNormalInstall, kCmdServiceInstall}) {
    if (QAction* action = WindowMenuAction(command)) action->setCheckable(true);
  }
}

void MainWindow::BuildShortcuts() {
  for (size_t i = 0; i < kKeyBindingCount; ++i) {
    const KeyBinding& binding = kKeyBindings[i];
    // Window context: a modal dialog is a window of its own, so the keys do
    // nothing while one is open.
    QShortcut* shortcut = new QShortcut(QKeySequence(Text(binding.key)), this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setProperty("command", binding.command);
    shortcut->setObjectName(Text(binding.key));
    int command = binding.command;
    connect(shortcut, &QShortcut::activated, this, [this, command]() { Command(command); });
    shortcuts_.push_back(shortcut);
  }
}

QAction* MainWindow::WindowMenuAction(int command) const {
  return MenuAction(window_actions_, run_window_, command);
}

QAction* MainWindow::PopupMenuAction(int command) const {
  return MenuAction(popup_actions_, run_popup_, command);
}

void MainWindow::Command(int number) {
  if (observer_) observer_(number);
  ++command_depth_;
  DispatchCommand(number);
  --command_depth_;
  ApplyMenuMarks();
  RunPosted();
}

void MainWindow::RunPosted() {
  // A dialog opened by a command runs its own event loop; the commands posted
  // meanwhile wait until it is closed, as they would behind it in the queue.
  if (command_depth_ == 0 && !shut_down_) {
    ++command_depth_;
    RunPostedCommands();
    --command_depth_;
  }
  if (MainLoopShouldEnd() && !shut_down_) {
    // Exit ran PrepareExit already.
    StopAnswering();
    QCoreApplication::quit();
  }
}

void MainWindow::RefreshStatusBar() {
  if (shut_down_ || !isVisible()) return;
  StatusLine line = BuildStatusLine();
  const std::string* parts[] = {&line.unit, &line.progress, &line.work, &line.call};
  for (size_t i = 0; i < status_labels_.size(); ++i) {
    QLabel* label = status_labels_[i];
    QString text = QString::fromLatin1(parts[i]->c_str());
    label->setProperty("whole", text);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(text);
  }
}

QStringList MainWindow::StatusTexts() const {
  QStringList texts;
  for (QLabel* label : status_labels_) texts << label->property("whole").toString();
  return texts;
}

void MainWindow::WatchInstanceLock(int fd) {
  delete knocks_;
  knocks_ = nullptr;
  if (fd < 0) return;
  knocks_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(knocks_, &QSocketNotifier::activated, this, []() { AnswerKnocks(); });
}

void MainWindow::WatchCloseSignals(int fd) {
  delete signals_;
  signals_ = nullptr;
  if (fd < 0) return;
  signals_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(signals_, &QSocketNotifier::activated, this, [this, fd]() {
    const CloseSignal signal = ReadCloseSignal(fd);
    if (signal == CloseSignal::kClose) {
      BeginShutdown();
    } else if (signal == CloseSignal::kReload && IsCoordinator()) {
      // As revstackd does: a coordinator takes the units appended to its database.
      LogPrint(("SIGHUP: " + ControlReply("reload") + "\n").c_str());
    }
  });
}

void MainWindow::WatchControl(int fd) {
  delete control_;
  control_ = nullptr;
  if (fd < 0) return;
  control_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(control_, &QSocketNotifier::activated, this, [this]() {
    // A request's command (stop, continue, quit) runs as the menu's would.
    AnswerControl();
    ApplyMenuMarks();
    RunPosted();
  });
}

void MainWindow::StopAnswering() {
  shut_down_ = true;
  posted_timer_->stop();
  status_timer_->stop();
  if (knocks_ != nullptr) knocks_->setEnabled(false);
  if (signals_ != nullptr) signals_->setEnabled(false);
  if (control_ != nullptr) control_->setEnabled(false);
}

void MainWindow::BeginShutdown() {
  if (shut_down_) return;
  StopAnswering();
  RequestClose();
  PrepareExit();
  QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  BeginShutdown();
  event->accept();
}

bool MainWindow::TrayAvailable() const {
  if (tray_available_override_ >= 0) return tray_available_override_ != 0;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool MainWindow::HidesOnMinimise() const { return MinimisedWindowHides(TrayAvailable()); }

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && HidesOnMinimise()) {
    // Hidden once the minimise has been carried out.
    QTimer::singleShot(0, this, [this]() {
      if (isMinimized() && HidesOnMinimise()) hide();
    });
  }
}

void MainWindow::RememberNormalFrame() {
  if (isVisible() && windowState() == Qt::WindowNoState && !RestorePending()) normal_frame_ = frameGeometry();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  RememberNormalFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RememberNormalFrame();
  RefreshStatusBar();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  RefreshStatusBar();
  if (first_show_done_) return;
  first_show_done_ = true;
  // The saved rectangle is the frame's. A window manager reports its frame
  // only some time after the window is shown: until it has (or for a few
  // seconds, without one), the client area gives up what the frame takes
  // each time the frame's size becomes known. The frame stays within the
  // screen's free area (at a large scale the default size may not fit).
  restore_target_ = placed_ ? normal_frame_ : QRect();
  restore_extra_ = QSize(-1, -1);
  restore_ticks_ = 0;
  QTimer::singleShot(0, this, [this]() { ApplyRestoredFrame(); });
  restore_watch_->start();
}

void MainWindow::ApplyRestoredFrame() {
  if (windowState() != Qt::WindowNoState) {
    restore_watch_->stop();
    return;
  }
  QSize extra = frameGeometry().size() - geometry().size();
  QRect wanted = restore_target_.isNull() ? frameGeometry() : restore_target_;
  if (QScreen* on = screen()) {
    const QRect free = on->availableGeometry();
    wanted.setWidth(std::min(wanted.width(), free.width()));
    wanted.setHeight(std::min(wanted.height(), free.height()));
    wanted.moveLeft(std::max(free.left(), std::min(wanted.left(), free.right() + 1 - wanted.width())));
    wanted.moveTop(std::max(free.top(), std::min(wanted.top(), free.bottom() + 1 - wanted.height())));
  }
  if (extra == restore_extra_) return;
  restore_extra_ = extra;
  resize(wanted.size() - extra);
  if (!restore_target_.isNull() || wanted.topLeft() != frameGeometry().topLeft()) move(wanted.topLeft());
}

bool MainWindow::RestorePending() const { return restore_watch_->isActive(); }

void MainWindow::Place(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (left == 0 && top == 0 && right == 0 && bottom == 0) return;
  int width = right - left;
  int height = bottom - top;
  // A rectangle that encloses nothing keeps the place and the default size.
  if (width <= 0 || height <= 0) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  placed_ = true;
  normal_frame_ = QRect(left, top, width, height);
  move(left, top);
  resize(width, height);
}

void MainWindow::ShowInitially(ShowState state) {
  switch (state) {
    case kShowNormal:
      show();
      break;
    case kShowMinimised:
      showMinimized();
      break;
    case kShowHidden:
      // Hidden with no tray to come back from would leave no way back.
      if (!HidesOnMinimise()) showMinimized();
      break;
  }
}

void MainWindow::ApplyTitle(const QString& title) { setWindowTitle(title); }

void MainWindow::ApplyRunCommand(int number, const QString& text) {
  for (QAction* action : {run_window_, run_popup_}) {
    if (action == nullptr) continue;
    action->setData(number);
    action->setText(text);
  }
}

void MainWindow::ApplyWindowIcon(int icon) { setWindowIcon(ProgramIcon(icon)); }

void MainWindow::ApplyTray(const TrayRecord& record) {
  if (record.op == kTrayDelete) {
    tray_wanted_ = false;
    tray_there_ = false;
    tray_watch_->stop();
    tray_->hide();
    return;
  }
  tray_->setIcon(ProgramIcon(record.icon));
  tray_->setToolTip(Text(record.tip));
  if (record.op == kTrayAdd) tray_wanted_ = true;
  ShowTrayIfPossible();
}

void MainWindow::ShowTrayIfPossible() {
  if (!tray_wanted_) {
    tray_watch_->stop();
    return;
  }
  if (TrayAvailable()) {
    if (!tray_->isVisible()) tray_->show();
    tray_there_ = true;
  } else if (tray_there_) {
    // The tray went away: a window hidden in it would have no way back.
    tray_there_ = false;
    tray_->hide();
    if (!isVisible()) BringToFront();
  }
  // Watched while wanted: a tray that shows up later gets the icon, and one
  // that goes away gives the window back.
  if (!tray_watch_->isActive()) tray_watch_->start();
}

void MainWindow::ToggleFromTray() {
  if (isVisible() && !isMinimized()) {
    hide();
  } else {
    BringToFront();
  }
}

void MainWindow::ApplyMenuMarks() {
  const MenuMarks marks = CurrentMenuMarks();
  if (QAction* a = WindowMenuAction(kCmdTrayIcon)) a->setChecked(marks.tray_icon);
  if (QAction* a = WindowMenuAction(kCmdNoIcon)) a->setChecked(marks.no_icon);
  if (QAction* a = WindowMenuAction(kCmdNormalInstall)) a->setChecked(marks.normal_install);
  if (QAction* a = WindowMenuAction(kCmdServiceInstall)) a->setChecked(marks.service_install);
  if (QAction* a = WindowMenuAction(kCmdUninstall)) {
    if (marks.uninstall_text != nullptr) a->setText(Text(marks.uninstall_text));
    a->setEnabled(!marks.uninstall_greyed);
  }
}

void MainWindow::BringToFront() {
  show();
  setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::RestoredFrame(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const {
  QRect frame = normal_frame_;
  if (isVisible() && windowState() == Qt::WindowNoState && !RestorePending()) frame = frameGeometry();
  *left = frame.x();
  *top = frame.y();
  *right = frame.x() + frame.width();
  *bottom = frame.y() + frame.height();
}

void MainWindow::ShowPopup(const QPoint& global) {
  if (popup_ == nullptr) return;
  if (isVisible()) activateWindow();
  // The menu's right edge at the cursor.
  QSize size = popup_->sizeHint();
  popup_->popup(QPoint(global.x() - size.width(), global.y()));
}
