// The window title, the run-command item and the tray icon, as state that the
// front end renders.
#pragma once

// Title "Revstack 1.0 - <text>", mirrored in the tray tip.
void SetTitleText(const char* text);

// Run-command item: 0 idle ("C&ontinue\tCtrl+O", 32773, also sets the title
// "IDLE"), 1 running ("Stop\tESC", 32774), 2 stopping ("Stopping\tESC", 32774).
void SetRunCommand(int state);

// Tray moments: add at start, modify when the worker starts or ends (running
// or idle image), delete at shutdown.
void TrayAdd();
void TrayModify();
void TrayDelete();
