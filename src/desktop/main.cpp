// revstack: the desktop program, one window with the log, menus, dialogs and
// a tray icon.
#include <unistd.h>

#include <cstdio>

#include "desktop/program.h"

int main(int argc, char** argv) {
  int code = RunDesktopProgram(argc, argv);
  // End without running destructors under a thread that may still be winding
  // down (the orderly end waits for them only so long).
  fflush(stdout);
  _exit(code);
}
