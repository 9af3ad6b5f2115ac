// The main window: title, window menu, the log view as its client area, the
// pop-up menu, the keys and the tray icon. Every member runs on the GUI
// thread; the core reaches it through the desktop front end (frontend.h).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "shell/startup.h"
#include "view/frontend.h"

class LogWidget;
class QAction;
class QMenu;
class QShortcut;
class QSocketNotifier;
class QSystemTrayIcon;
class QLabel;
class QTimer;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Carries out a command of a menu, a key or the tray, then the commands
  // posted meanwhile; ends the event loop once Exit asked for it.
  void Command(int number);
  // Carries out the commands the core posted, unless a command's dialog is
  // open; ends the event loop once Exit asked for it.
  void RunPosted();

  // Places the window at its restored frame rectangle (all four 0: the window
  // system's choice) and shows it in its first state.
  void Place(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void ShowInitially(ShowState state);

  // What the core's notifications change.
  void ApplyTitle(const QString& title);
  void ApplyRunCommand(int number, const QString& text);
  void ApplyWindowIcon(int icon);
  void ApplyTray(const TrayRecord& record);
  void ApplyMenuMarks();
  // Shows the window in front, in its normal size (also from the tray or
  // from the hidden state).
  void BringToFront();
  // The restored frame rectangle, whatever the show state.
  void RestoredFrame(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const;

  // The orderly end for a close request, a signal or the end of the session:
  // the search stops, PrepareExit runs once, the event loop ends.
  void BeginShutdown();
  bool ShutdownDone() const { return shut_down_; }

  void ShowPopup(const QPoint& global);

  // Watches the instance lock's socket (second copies knock there) and the
  // descriptor of the close signals; -1 for none.
  void WatchInstanceLock(int fd);
  void WatchCloseSignals(int fd);
  // Watches the control socket of revstack-tool status and ctl; -1 for none.
  void WatchControl(int fd);

  // Tray modes hide the window on minimising; without a tray on the desktop
  // only No Icon does, and Tray Icon minimises to the taskbar instead.
  bool HidesOnMinimise() const;

  // Takes the status line afresh (once a second while the window shows).
  void RefreshStatusBar();

  // For tests.
  LogWidget* Log() const { return log_; }
  // The status bar's sections: unit, progress, work, call.
  QStringList StatusTexts() const;
  QMenu* PopupMenu() const { return popup_; }
  // The window menu's item with this command number, or nullptr.
  QAction* WindowMenuAction(int command) const;
  QAction* PopupMenuAction(int command) const;
  QAction* RunCommandAction(bool popup) const { return popup ? run_popup_ : run_window_; }
  const std::vector<QShortcut*>& Shortcuts() const { return shortcuts_; }
  QSystemTrayIcon* Tray() const { return tray_; }
  bool TrayWanted() const { return tray_wanted_; }
  // Called with each command number before it is carried out.
  void SetCommandObserver(std::function<void(int)> observer) { observer_ = std::move(observer); }
  // Stands in for the desktop's answer whether a tray is there.
  void SetTrayAvailableForTest(int available) { tray_available_override_ = available; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildMenus();
  void BuildShortcuts();
  bool TrayAvailable() const;
  void ShowTrayIfPossible();
  // The tray icon's click: hides a shown window, shows a hidden one in front.
  void ToggleFromTray();
  void RememberNormalFrame();
  // Gives the restored frame rectangle to the window once more when the
  // frame's size changed since the last time; RestorePending() while it
  // waits for the window manager's frame.
  void ApplyRestoredFrame();
  bool RestorePending() const;
  // Marks the end as begun and stops the timer and the watched descriptors:
  // nothing more is carried out or answered.
  void StopAnswering();

  LogWidget* log_ = nullptr;
  QMenu* popup_ = nullptr;
  std::map<int, QAction*> window_actions_;
  std::map<int, QAction*> popup_actions_;
  QAction* run_window_ = nullptr;
  QAction* run_popup_ = nullptr;
  std::vector<QShortcut*> shortcuts_;
  QSystemTrayIcon* tray_ = nullptr;
  bool tray_wanted_ = false;
  QTimer* tray_watch_ = nullptr;
  QTimer* single_click_ = nullptr;
  QTimer* status_timer_ = nullptr;
  std::vector<QLabel*> status_labels_;
  bool tray_there_ = false;  // the icon is shown in a tray
  QTimer* posted_timer_ = nullptr;
  QSocketNotifier* knocks_ = nullptr;
  QSocketNotifier* signals_ = nullptr;
  QSocketNotifier* control_ = nullptr;
  int tray_available_override_ = -1;
  QRect normal_frame_;
  QTimer* restore_watch_ = nullptr;
  QRect restore_target_;  // the saved frame, or null: the window system's
  QSize restore_extra_;
  int restore_ticks_ = 0;
  bool placed_ = false;
  bool first_show_done_ = false;
  bool shut_down_ = false;
  int command_depth_ = 0;
  std::function<void(int)> observer_;
};
