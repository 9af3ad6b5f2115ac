// The main window: its menus and keys, the run-command item and the title
// during a computation, the display modes and the tray, a second copy's knock,
// and the orderly end while a worker prints.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "compute/worker.h"
#include "desktop/icons.h"
#include "desktop/logwidget.h"
#include "desktop/mainwindow.h"
#include "desktop/support/desktopcase.h"
#include "files/queue.h"
#include "files/settings.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "view/frontend.h"
#include "view/logview.h"
#include "view/menus.h"
#include "view/quitting.h"
#include "view/title.h"

namespace {

// The sub-menu of a menu bar or pop-up menu by its title, or nullptr.
QMenu* SubMenu(const QList<QAction*>& actions, const QString& title) {
  // Titles are compared as stored, ampersand included, so a caller passes "&Options" and not
  // "Options". The first match wins, and an action that has no sub-menu is passed over even if its
  // text fits.
  for (QAction* action : actions)
    if (action->menu() != nullptr && action->text() == title) return action->menu();
  return nullptr;
}

// Follows a path one title at a time: for "&Options/&Install" it finds "&Options" among the top
// actions, then "&Install" among that menu's actions. A title that isn't found ends the walk and
// gives nullptr, which the callers have to check if the path may be missing.
QMenu* MenuAt(MainWindow* window, bool popup, const QString& path) {
  QList<QAction*> top = popup ? window->PopupMenu()->actions() : window->menuBar()->actions();
  QStringList parts = path.split('/');
  QMenu* menu = SubMenu(top, parts[0]);
  for (int i = 1; menu != nullptr && i < parts.size(); ++i) menu = SubMenu(menu->actions(), parts[i]);
  return menu;
}

// Both pictures are brought to 16 by 16 pixels in the same format before they are compared, so the
// result depends on what is drawn and not on how each pixmap happens to be stored.
bool SameImage(const QIcon& icon, int which) {
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
         DrawProgramIcon(which, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Markers for the command column of the menu table. They are negative so that they can't be
// mistaken for the positive command numbers in the other rows; menuItems() chooses its checks by
// them.
const int kSeparator = -1;
const int kSubMenu = -2;

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(case_.Begin()); }
  void cleanup() { case_.End(); }

  void menuItems_data() {
    QTest::addColumn<bool>("popup");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("enabled");
    struct Row {
      const char* menu;
      int position;
      const char* text;
      int command;
      bool enabled;
    };
    const Row common[] = {
        {"&Compute", 0, "&User Information\tCtrl+U", 32771, true},
        {"&Compute", 1, "C&ontinue\tCtrl+O", 32773, true},
        {"&Compute", 2, "", kSeparator, true},
        {"&Compute", 3, "&Status\tCtrl+S", 32772, true},
        {"&Compute", 4, "&Call Coordinator Now", 32795, true},
        {"&Compute", 5, "", kSeparator, true},
        {"&Compute", 6, "E&xit\tAlt+F4", 32781, true},
        {"&Options", 0, "&Preferences\tCtrl+P", 32776, true},
        {"&Options", 1, "P&riority", 32782, true},
        {"&Options", 2, "&Coordinator...", 32794, true},
        {"&Options/&Install", 0, "Normal Install", 32791, true},
        {"&Options/&Install", 1, "Service Install", 32792, true},
        {"&Help", 0, "&Help Topics", 57667, false},
        {"&Help", 1, "", kSeparator, true},
        {"&Help", 2, "&About Revstack...", 32789, true},
    };
    for (bool popup : {false, true}) {
      const char* where = popup ? "pop-up" : "window";
      for (const Row& row : common) {
        QTest::addRow("%s %s %d", where, row.menu, row.position)
            << popup << row.menu << row.position << row.text << row.command << row.enabled;
      }
    }
    // The window menu has a separator between Priority and Install; the
    // pop-up has none.
    const Row window_options[] = {
        {"&Options", 3, "", kSeparator, true},      {"&Options", 4, "&Install", kSubMenu, true},
        {"&Options", 5, "&Uninstall", 32793, true}, {"&Options", 6, "", kSeparator, true},
        {"&Options", 7, "&Tray Icon", 32777, true}, {"&Options", 8, "&No Icon", 32778, true},
    };
    for (const Row& row : window_options)
      QTest::addRow("window options %d", row.position)
          << false << row.menu << row.position << row.text << row.command << row.enabled;
    const Row popup_options[] = {
        {"&Options", 3, "&Install", kSubMenu, true}, {"&Options", 4, "&Uninstall", 32793, true},
        {"&Options", 5, "", kSeparator, true},       {"&Options", 6, "&Tray Icon", 32777, true},
        {"&Options", 7, "&No Icon", 32778, true},
    };
    for (const Row& row : popup_options)
      QTest::addRow("pop-up options %d", row.position)
          << true << row.menu << row.position << row.text << row.command << row.enabled;
  }

  // Checks one item per row, going only as far as the kind of item allows: a separator has neither
  // text nor command to compare, and a sub-menu has a text but no command number in the table.
  void menuItems() {
    QFETCH(bool, popup);
    QFETCH(QString, menu);
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(int, command);
    QFETCH(bool, enabled);
    MainWindow* window = case_.OpenWindow(false);
    QMenu* found = MenuAt(window, popup, menu);
    QVERIFY(found != nullptr);
    QList<QAction*> actions = found->actions();
    // QVERIFY leaves the function when it fails, so the index below is reached only with a
    // position inside the list.
    QVERIFY(position < actions.size());
    QAction* action = actions[position];
    if (command == kSeparator) {
      QVERIFY(action->isSeparator());
      return;
    }
    QCOMPARE(action->text(), text);
    if (command == kSubMenu) {
      QVERIFY(action->menu() != nullptr);
      return;
    }
    QCOMPARE(action->data().toInt(), command);
    QCOMPARE(action->isEnabled(), enabled);
  }

  void menuSizes() {
    MainWindow* window = case_.OpenWindow(false);
    QStringList titles;
    for (QAction* action : window->menuBar()->actions()) titles << action->text();
    QCOMPARE(titles, QStringList({"&Compute", "&Options", "&Help"}));
    QCOMPARE(window->PopupMenu()->title(), QString("POPUP"));
    QCOMPARE(MenuAt(window, false, "&Options")->actions().size(), 9);
    QCOMPARE(MenuAt(window, true, "&Options")->actions().size(), 8);
    QCOMPARE(MenuAt(window, false, "&Compute")->actions().size(), 7);
  }

  // The check marks and the Uninstall item follow the core's state in the
  // window menu; in the pop-up those items stay unmarked and enabled.
  void menuMarks() {
    MainWindow* window = case_.OpenWindow(false);
    // The state is set directly in the core's variables first; the two calls after it then have to
    // carry it into the menus. Checking before them would test the marks left from the window's
    // construction.
    ShellMenu = {true, false};
    BootState = 0;
    UpdateInstallMenu();
    window->ApplyMenuMarks();
    QVERIFY(window->WindowMenuAction(kCmdTrayIcon)->isChecked());
    QVERIFY(!window->WindowMenuAction(kCmdNoIcon)->isChecked());
    QVERIFY(!window->WindowMenuAction(kCmdUninstall)->isEnabled());
    QVERIFY(!window->WindowMenuAction(kCmdNormalInstall)->isChecked());
    QVERIFY(window->PopupMenuAction(kCmdUninstall)->isEnabled());
    QVERIFY(!window->PopupMenuAction(kCmdTrayIcon)->isCheckable());

    // Normal Install from the menu: the entry is written and the marks follow.
    window->WindowMenuAction(kCmdNormalInstall)->trigger();
    QCOMPARE(BootState.load(), 1);
    QVERIFY(window->WindowMenuAction(kCmdNormalInstall)->isChecked());
    QVERIFY(!window->WindowMenuAction(kCmdServiceInstall)->isChecked());
    QVERIFY(window->WindowMenuAction(kCmdUninstall)->isEnabled());
    // Uninstall is triggered from the pop-up on purpose: the result is then read from the window
    // menu, which shows that a command from either menu updates the same state.
    window->PopupMenuAction(kCmdUninstall)->trigger();
    QCOMPARE(BootState.load(), 0);
    QVERIFY(!window->WindowMenuAction(kCmdUninstall)->isEnabled());
  }

  // An empty "opens" means that no modal window may appear; otherwise it is the exact title
  // expected. Key and modifiers are stored as plain ints and cast back to the Qt types in keys().
  void keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("opens");
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << int(Qt::ControlModifier) << 32773 << "";
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << 32772 << "Status";
    QTest::newRow("Ctrl+N") << int(Qt::Key_N) << int(Qt::ControlModifier) << 32780 << "";
    QTest::newRow("Ctrl+P") << int(Qt::Key_P) << int(Qt::ControlModifier) << 32776 << "Preferences";
    QTest::newRow("Ctrl+U") << int(Qt::Key_U) << int(Qt::ControlModifier) << 32771 << "User Information";
    QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 32774 << "";
    QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier) << 32789 << "About Revstack";
    QTest::newRow("Shift+F1") << int(Qt::Key_F1) << int(Qt::ShiftModifier) << 57669 << "";
  }

  // Each key carries out its command; Ctrl+N and Shift+F1 open nothing.
  void keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, command);
    QFETCH(QString, opens);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    std::vector<int> commands;
    window->SetCommandObserver([&commands](int number) { commands.push_back(number); });
    // Has to exist before the key is sent. A key that opens a modal dialog would otherwise leave
    // the test waiting in that dialog with nobody to close it.
    ModalAnswerer answerer;
    QTest::keyClick(window->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(commands.size(), size_t(1));
    QCOMPARE(commands[0], command);
    // The answerer looks every 10 ms, so 50 ms leaves room for several looks. Without the pause, a
    // dialog that should not have opened could be missed by the empty() check.
    QTest::qWait(50);
    if (opens.isEmpty()) {
      QVERIFY(answerer.Shown().empty());
    } else {
      QCOMPARE(answerer.Shown().size(), size_t(1));
      QCOMPARE(answerer.Shown()[0].title, opens);
    }
  }

  // While a dialog is open the window's keys do nothing.
  void keysInactiveUnderDialog() {
    // The keys are pressed from inside the answer, the only code of the test that runs while the
    // dialog is open. Each goes to the dialog and to the main window, so neither route may reach a
    // command.
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    std::vector<int> commands;
    window->SetCommandObserver([&commands](int number) { commands.push_back(number); });
    bool pressed = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      (void)QTest::qWaitForWindowActive(modal);
      for (auto [key, modifiers] :
           {std::pair{Qt::Key_O, Qt::ControlModifier}, std::pair{Qt::Key_S, Qt::ControlModifier},
            std::pair{Qt::Key_F1, Qt::NoModifier}, std::pair{Qt::Key_U, Qt::ControlModifier}}) {
        QTest::keyClick(modal->windowHandle(), key, modifiers);
        QTest::keyClick(window->windowHandle(), key, modifiers);
      }
      // Shows that the answer got through all its key presses; an empty record of extra commands
      // would mean nothing if they had not been sent.
      pressed = true;
    });
    // Returns after the dialog has closed, so the flag and the records can be checked without
    // waiting. The one command expected is this call itself.
    window->Command(kCmdPreferences);
    QVERIFY(pressed);
    QCOMPARE(commands, std::vector<int>({kCmdPreferences}));
    QCOMPARE(answerer.Shown().size(), size_t(1));
  }

  // Continue, Stop, Stopping, Continue in both menus, with the titles.
  void runCommandCycle() {
    // Written before the window opens, because the queue must find the file when it is first read.
    // The unit is heavy enough to be still computing when Esc arrives.
    WriteQueueFile({HeavyUnit(41, "Heavy-41")});
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    QStringList texts;
    QAction* item = window->RunCommandAction(false);
    // QAction reports a change for any property, so one switch from Continue to Stop can signal
    // more than once, for the text and for the data. Only a text that differs from the last one is
    // kept. Recording through the signal also catches "Stopping", which may be gone again before a
    // polling check could see it.
    connect(item, &QAction::changed, this, [&texts, item]() {
      if (texts.isEmpty() || texts.last() != item->text()) texts << item->text();
    });
    texts << item->text();
    QTest::keyClick(window->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(window->windowTitle(), QString("Revstack 1.0 - Heavy-41"));
    QCOMPARE(item->text(), QString("Stop\tESC"));
    QCOMPARE(item->data().toInt(), int(kCmdStop));
    QCOMPARE(window->RunCommandAction(true)->text(), QString("Stop\tESC"));
    QCOMPARE(window->RunCommandAction(true)->data().toInt(), int(kCmdStop));

    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    // Allows ten seconds instead of the usual five, since the item returns to Continue only once
    // the worker has really stopped.
    QTRY_COMPARE_WITH_TIMEOUT(item->text(), QString("C&ontinue\tCtrl+O"), 10000);
    QCOMPARE(item->data().toInt(), int(kCmdContinue));
    QCOMPARE(window->RunCommandAction(true)->text(), QString("C&ontinue\tCtrl+O"));
    QTRY_COMPARE(window->windowTitle(), QString("Revstack 1.0 - IDLE"));
    // The complete history of the item's text, beginning with the entry stored before the first
    // key press. A skipped "Stopping" or an additional change in between fails here even though
    // the end state is right.
    QCOMPARE(texts, QStringList({"C&ontinue\tCtrl+O", "Stop\tESC", "Stopping\tESC", "C&ontinue\tCtrl+O"}));
    QCOMPARE(QueueCount(), 1);  // a stopped unit stays queued
  }

  // The status bar under the log follows the computation from the worker's
  // reports: the unit, its nodes and speed, its time, the work done; Stop
  // leaves the unit named as stopped.
  void statusBarFollowsTheComputation() {
    WriteQueueFile({HeavyUnit(43, "Heavy-43")});
    SetSettingInt("DisplayFrequency", 1);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    QVERIFY(window->statusBar()->isVisible());
    QCOMPARE(window->StatusTexts()[0], QString("Idle"));
    window->Command(kCmdContinue);
    QTRY_COMPARE_WITH_TIMEOUT(window->StatusTexts()[0], QString("Heavy-43: 100 values, below 110 flips"),
                              5000);
    QTRY_VERIFY_WITH_TIMEOUT(window->StatusTexts()[1].contains(" nodes/s, 0:00:0"), 5000);
    QVERIFY2(!window->StatusTexts()[1].startsWith("0 nodes"), qPrintable(window->StatusTexts()[1]));
    QCOMPARE(window->StatusTexts()[2], QString("0 units done, 0 results to send"));
    window->Command(kCmdStop);
    QTRY_COMPARE_WITH_TIMEOUT(window->StatusTexts()[0], QString("Idle; last unit Heavy-43 stopped"), 5000);
  }

  // Both icons are the program's scalable picture (the one the desktop entry
  // names): the widest bar at the bottom, bright red while computing, dark
  // red while idle, nothing in the top corners.
  void iconsAreTheScalablePicture() {
    for (int size : {16, 64, 256}) {
      QImage running = DrawProgramIcon(kIconRunning, size).toImage().convertToFormat(QImage::Format_ARGB32);
      QImage idle = DrawProgramIcon(kIconIdle, size).toImage().convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(running.size(), QSize(size, size));
      const int bottom_bar = size * 56 / 64;
      QCOMPARE(QColor(running.pixel(size / 2, bottom_bar)), QColor(255, 0, 0));
      QCOMPARE(QColor(idle.pixel(size / 2, bottom_bar)), QColor(128, 0, 0));
      QCOMPARE(qAlpha(running.pixel(0, 0)), 0);
      QCOMPARE(qAlpha(idle.pixel(size - 1, 0)), 0);
    }
  }

  // The window's icon follows the tray's: bright while computing.
  void windowIconFollowsTray() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    // Fixes the answer to whether a tray exists, so the test does not depend on the desktop it
    // runs on.
    window->SetTrayAvailableForTest(1);
    QVERIFY(SameImage(window->windowIcon(), kIconRunning));  // the class icon
    // The mode is set before the icon is added, as for a user who has chosen Tray Icon. The
    // argument of TrayAdd and TrayModify picks the picture: false gives the idle one, true the
    // running one, for tray and window alike.
    TrayIcon = 1;
    TrayAdd(false);
    QVERIFY(window->TrayWanted());
    QVERIFY(window->Tray()->isVisible());
    QCOMPARE(window->Tray()->toolTip(), QString("Revstack 1.0"));
    QVERIFY(SameImage(window->windowIcon(), kIconIdle));
    QVERIFY(SameImage(window->Tray()->icon(), kIconIdle));
    TrayModify(true);
    QVERIFY(SameImage(window->windowIcon(), kIconRunning));
    QVERIFY(SameImage(window->Tray()->icon(), kIconRunning));
    SetTitleText("Name", true);
    QCOMPARE(window->Tray()->toolTip(), QString("Revstack 1.0 - Name"));
    TrayDelete();
    QVERIFY(!window->Tray()->isVisible());
    QVERIFY(!window->TrayWanted());
  }

  // Tray Icon and No Icon: the marks, the tray and the warning.
  void displayModeToggles() {
    // Goes from Tray Icon to No Icon and back. The two modes exclude each other, so each step
    // checks that one mark is set and the other cleared, and the settings file shows that a choice
    // is saved at once.
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    window->SetTrayAvailableForTest(1);
    ModalAnswerer answerer;
    window->Command(kCmdTrayIcon);
    QVERIFY(window->WindowMenuAction(kCmdTrayIcon)->isChecked());
    QVERIFY(window->Tray()->isVisible());
    QCOMPARE(SettingOnDisk("TrayIcon"), std::string("1"));

    window->Command(kCmdNoIcon);
    QVERIFY(window->WindowMenuAction(kCmdNoIcon)->isChecked());
    QVERIFY(!window->WindowMenuAction(kCmdTrayIcon)->isChecked());
    QVERIFY(!window->Tray()->isVisible());
    QCOMPARE(answerer.Shown().size(), size_t(1));
    QCOMPARE(answerer.Shown()[0].title, QString("Warning"));
    QCOMPARE(answerer.Shown()[0].text, QString::fromLatin1(kNoIconWarning));
    QCOMPARE(SettingOnDisk("HideIcon"), std::string("1"));
    QCOMPARE(SettingOnDisk("TrayIcon"), std::string("0"));

    window->Command(kCmdTrayIcon);
    QVERIFY(!window->WindowMenuAction(kCmdNoIcon)->isChecked());
    QVERIFY(window->WindowMenuAction(kCmdTrayIcon)->isChecked());
    QVERIFY(window->Tray()->isVisible());
    // Still one: the warning belongs to choosing No Icon, and leaving that mode must not show it
    // again.
    QCOMPARE(answerer.Shown().size(), size_t(1));
  }

  // The second row is the exception: tray mode is on but there is no tray, so a hidden window
  // could not be reached and it must stay on the taskbar. In the third row the missing tray makes
  // no difference, because No Icon hides the window in any case.
  void minimising_data() {
    QTest::addColumn<int>("trayIcon");
    QTest::addColumn<int>("hideIcon");
    QTest::addColumn<int>("trayThere");
    QTest::addColumn<bool>("hides");
    QTest::newRow("tray mode with a tray") << 1 << 0 << 1 << true;
    QTest::newRow("tray mode without a tray") << 1 << 0 << 0 << false;
    QTest::newRow("no icon") << 0 << 1 << 0 << true;
    QTest::newRow("neither") << 0 << 0 << 1 << false;
  }

  // Minimising hides the window in the tray modes, except that with no tray
  // on the desktop Tray Icon minimises to the taskbar; the first show state
  // "hidden" follows the same rule.
  void minimising() {
    QFETCH(int, trayIcon);
    QFETCH(int, hideIcon);
    QFETCH(int, trayThere);
    QFETCH(bool, hides);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    window->SetTrayAvailableForTest(trayThere);
    TrayIcon = trayIcon;
    Shell.HideIcon = hideIcon;
    window->showMinimized();
    QTest::qWait(50);
    QCOMPARE(!window->isVisible(), hides);
    // Not being hidden is not enough; the window must have been minimised and not simply left as
    // it was.
    if (!hides) QVERIFY(window->isMinimized());

    // Back to the front, normal size, from either state.
    window->BringToFront();
    QTRY_VERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());

    // A second window that has never been shown, since ShowInitially() concerns the first
    // appearance. It reads the same TrayIcon and HideIcon values set above but needs its own tray
    // setting, which is kept per window.
    MainWindow fresh;
    fresh.SetTrayAvailableForTest(trayThere);
    fresh.ShowInitially(kShowHidden);
    QTest::qWait(20);
    QCOMPARE(!fresh.isVisible(), hides);
  }

  // A tray that shows up after the icon was wanted gets the icon.
  void trayAppearsLater() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    window->SetTrayAvailableForTest(0);
    TrayIcon = 1;
    TrayAdd(false);
    // Wanted and visible are separate states: the wish is remembered although there is nowhere to
    // show the icon yet.
    QVERIFY(window->TrayWanted());
    QVERIFY(!window->Tray()->isVisible());
    window->SetTrayAvailableForTest(1);
    // The test makes no second TrayAdd call, so the window itself has to notice the tray, and it
    // gets five seconds for that.
    QTRY_VERIFY_WITH_TIMEOUT(window->Tray()->isVisible(), 5000);
  }

  // A second copy's knock brings the window back in front, normal size, also
  // from the hidden state.
  void secondCopyShowsTheWindow() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    QCOMPARE(CreateInstanceLock(), int(kLockAcquired));
    window->WatchInstanceLock(InstanceLockFd());
    window->hide();
    SetActivationDelay(0);
    std::atomic<bool> reached{false};
    std::thread second([&]() { reached = ActivateFirstCopy(); });
    QTRY_VERIFY(window->isVisible());
    second.join();
    QVERIFY(reached);
    QVERIFY(!window->isMinimized());
    window->WatchInstanceLock(-1);
    CloseInstanceLock();
  }

  // The right click in the log opens the pop-up menu.
  void rightClickInTheLog() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    // Set up before the click, so that the menu closes by itself after 200 ms. The two waits below
    // must then see it open first and closed afterwards.
    QTimer::singleShot(200, window->PopupMenu(), &QMenu::close);
    QTest::mouseClick(window->Log(), Qt::RightButton, Qt::NoModifier, QPoint(300, 100));
    QTRY_VERIFY(window->PopupMenu()->isVisible());
    QTRY_VERIFY(!window->PopupMenu()->isVisible());
  }

  // Closing the window while the worker computes and another thread prints
  // ends at once: the prints give up, the unit stays queued, the rectangle
  // is saved.
  void closeWhileComputingAndPrinting() {
    WriteQueueFile({HeavyUnit(7, "Heavy-7")});
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    window->Command(kCmdContinue);
    QTRY_COMPARE(window->windowTitle(), QString("Revstack 1.0 - Heavy-7"));
    std::atomic<bool> stop{false};
    std::atomic<int> printed{0};
    std::thread printer([&]() {
      while (!stop) {
        LogPrint("a line from another thread\n");
        ++printed;
      }
    });
    QTRY_VERIFY(printed > 20);
    QElapsedTimer clock;
    clock.start();
    window->close();
    qint64 closing_ms = clock.elapsed();
    QVERIFY(window->ShutdownDone());
    QCOMPARE(WorkerRunning.load(), 0);
    stop = true;
    printer.join();
    // The prints gave up instead of holding the close: a close that waited
    // for them would never end. How long a close takes on a loaded machine
    // (the wait for a last checkpoint and a little) is no test's business.
    QVERIFY2(closing_ms < 30000, qPrintable(QString("closing took %1 ms").arg(closing_ms)));
    QCOMPARE(QueueCount(), 1);
    QCOMPARE(SettingOnDisk("Left"), std::string("100"));
    QCOMPARE(SettingOnDisk("Top"), std::string("80"));
    QCOMPARE(SettingOnDisk("Right"), std::string("740"));
    QCOMPARE(SettingOnDisk("Bottom"), std::string("480"));
    // Nothing is drawn once shutdown has begun.
    int paints = window->Log()->PaintCount();
    LogPrint("after the end\n");
    QCoreApplication::processEvents();
    QCOMPARE(window->Log()->PaintCount(), paints);
  }

  // Exit ends the loop the same way, without closing the window first.
  void exitCommand() {
    // No worker is started here, so this covers the plain path: the command alone must complete
    // the shutdown, set Quitting and save the rectangle, for which the right edge of 740 stands as
    // the sample.
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    window->Command(kCmdExit);
    QVERIFY(window->ShutdownDone());
    QVERIFY(Quitting.load() != 0);
    QCOMPARE(SettingOnDisk("Right"), std::string("740"));
  }

 private:
  // One object serves all the test functions; init() and cleanup() begin and end it around each,
  // so the window from one test is gone before the next starts.
  DesktopCase case_;
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(WindowTest)
#include "window_qtest.moc"
