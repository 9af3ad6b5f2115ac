#include "view/title.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "view/frontend.h"
#include "view/menus.h"
#include "view/quitting.h"

std::atomic<int> TrayIcon{0};

namespace {

// The lock is held only while the state changes and each record is built; the
// front end is called after it is released, since its thread updates the
// tray and the menus itself and must never wait for a worker that waits for it.
struct ShellState {
  std::mutex lock;
  std::string title{kProgramTitle};
  int run_number = kCmdContinue;
  const char* run_text = kContinueText;
  bool tray_shown = false;
  int tray_icon = kIconIdle;
  char tray_tip[kTrayTipSize] = "";
  int window_icon = kIconRunning;  // the window class's icon until the first tray update
};

ShellState g_shell;

// Fills a tray record for the current worker state and records it.
TrayRecord FillTray(int op, const char* tip, bool running) {
  TrayRecord record{};
  record.op = op;
  record.icon = running ? kIconRunning : kIconIdle;
  snprintf(record.tip, sizeof record.tip, "%s", op == kTrayDelete ? "" : tip);
  std::lock_guard<std::mutex> hold(g_shell.lock);
  g_shell.window_icon = record.icon;
  g_shell.tray_icon = record.icon;
  g_shell.tray_shown = op != kTrayDelete;
  memcpy(g_shell.tray_tip, record.tip, sizeof record.tip);
  return record;
}

void SubmitTray(const TrayRecord& record) {
  UiWindowIconChanged(record.icon);
  UiTrayChanged(&record);
}

void Relabel(int from, int number, const char* text) {
  {
    std::lock_guard<std::mutex> hold(g_shell.lock);
    // An item that is not there changes nothing.
    if (g_shell.run_number != from) return;
    g_shell.run_number = number;
    g_shell.run_text = text;
  }
  UiRunCommandChanged(number, text);
}

}  // namespace

void SetTitleText(const char* text, bool running) {
  if (Quitting.load() != 0 || text == nullptr) return;
  std::string title = std::string(kProgramTitle) + " - " + text;
  if (TrayIcon.load() != 0) SubmitTray(FillTray(kTrayModify, title.c_str(), running));
  {
    std::lock_guard<std::mutex> hold(g_shell.lock);
    g_shell.title = title;
  }
  UiTitleChanged(title.c_str());
}

void SetRunCommand(int state, bool running) {
  if (Quitting.load() != 0) return;
  switch (state) {
    case 0:
      Relabel(kCmdStop, kCmdContinue, kContinueText);
      SetTitleText("IDLE", running);
      break;
    case 1:
      Relabel(kCmdContinue, kCmdStop, kStopText);
      break;
    case 2:
      Relabel(kCmdStop, kCmdStop, kStoppingText);
      break;
    default:
      break;
  }
}

void TrayAdd(bool running) {
  if (Quitting.load() != 0) return;
  SubmitTray(FillTray(kTrayAdd, kProgramTitle, running));
}

void TrayModify(bool running) {
  if (Quitting.load() != 0 || TrayIcon.load() == 0) return;
  SubmitTray(FillTray(kTrayModify, kProgramTitle, running));
}

// Always allowed: shutdown removes the icon after Quitting is set.
void TrayDelete() { SubmitTray(FillTray(kTrayDelete, "", false)); }

void GetShellView(ShellView* out) {
  std::lock_guard<std::mutex> hold(g_shell.lock);
  out->title = g_shell.title;
  out->run_number = g_shell.run_number;
  out->run_text = g_shell.run_text;
  out->tray_shown = g_shell.tray_shown;
  out->tray_icon = g_shell.tray_icon;
  out->tray_tip = g_shell.tray_tip;
  out->window_icon = g_shell.window_icon;
}

void ResetTitle() {
  std::lock_guard<std::mutex> hold(g_shell.lock);
  g_shell.title = kProgramTitle;
  g_shell.run_number = kCmdContinue;
  g_shell.run_text = kContinueText;
  g_shell.tray_shown = false;
  g_shell.tray_icon = kIconIdle;
  g_shell.tray_tip[0] = '\0';
  g_shell.window_icon = kIconRunning;
  TrayIcon.store(0);
}
