#include "desktop/program.h"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/centring.h"
#include "desktop/display.h"
#include "desktop/frontend.h"
#include "desktop/icons.h"
#include "desktop/mainwindow.h"
#include "desktop/options.h"
#include "platform/signals.h"
#include "shell/commands.h"
#include "shell/control.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "view/frontend.h"
#include "view/title.h"

namespace {

// A text from the command line, safe to print on a terminal.
std::string Printable(const std::string& text) {
  std::string safe = text;
  for (char& c : safe) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return safe;
}

}  // namespace

int RunDesktopProgram(int argc, char** argv) {
  // Help, version and usage errors come before anything is touched: no
  // working folder, no settings file, no window.
  DesktopOptions options;
  std::string error;
  if (ParseDesktopOptions(argc, argv, &options, &error) != 0) {
    fprintf(stderr, "revstack: %s\nTry 'revstack --help'.\n", Printable(error).c_str());
    return 2;
  }
  if (options.help) {
    fputs(kDesktopUsage, stdout);
    return 0;
  }
  if (options.version) {
    printf("revstack (Revstack) %s\n", kProgramVersion);
    return 0;
  }
  std::string display = DisplayProblem(options.platform, options.display);
  if (!display.empty()) {
    fprintf(stderr,
            "revstack: this program needs a display (%s); revstackd is the same program without a "
            "window\n",
            Printable(display).c_str());
    return 1;
  }

  signal(SIGPIPE, SIG_IGN);
  int signal_fd = BlockCloseSignals();

  QApplication app(argc, argv);  // takes its own options (-display, -platform) out of argv
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("Revstack"));
  app.setWindowIcon(ProgramIcon(kIconRunning));

  std::vector<char*> rest;
  for (std::string& arg : options.rest) rest.push_back(arg.data());
  std::string command_line = JoinArguments(static_cast<int>(rest.size()), rest.data());
  int start = StartUpBegin(command_line.c_str());
  if (start != kStartRunning) {
    if (signal_fd >= 0) close(signal_fd);
    return 0;
  }

  MainWindow window;
  InstallDesktopFrontEnd(&window);
  SetCentringMainWindow(&window);

  StartUpSettings();
  const WindowRectangle saved = SavedWindowRectangle();
  window.Place(saved.left, saved.top, saved.right, saved.bottom);
  window.ShowInitially(InitialWindowState());
  StartUpServices();

  window.WatchInstanceLock(InstanceLockFd());
  window.WatchCloseSignals(signal_fd);
  window.WatchControl(ControlFd());
  // The end of the session: the session manager first asks for the program's
  // data (the window's rectangle is written then, as the session may still be
  // cancelled), and the orderly end follows when it ends the program.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
    int32_t left, top, right, bottom;
    if (window.ShutdownDone()) return;
    window.RestoredFrame(&left, &top, &right, &bottom);
    SaveWindowRect(left, top, right, bottom);
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window]() { window.BeginShutdown(); });
  // The commands posted during start-up (Continue, User Information) run
  // once the loop runs, in posting order.
  QTimer::singleShot(0, &window, [&window]() { window.RunPosted(); });

  app.exec();

  FinishExit();
  InstallDesktopFrontEnd(nullptr);
  if (signal_fd >= 0) close(signal_fd);
  return 0;
}
