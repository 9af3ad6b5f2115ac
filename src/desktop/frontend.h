// The desktop's side of the core's front-end seam: each member hands its call
// to the main window on the GUI thread (directly when already there, else by
// a queued call that the caller waits for until shutdown begins).
#pragma once

class MainWindow;

// Installs the desktop front end for this window; nullptr removes it. The
// window must outlive the installation.
void InstallDesktopFrontEnd(MainWindow* window);

// The window the front end draws into, or nullptr once forgotten (GUI thread).
MainWindow* FrontEndWindow();
