#include "desktop/frontend.h"

#include <QPointer>
#include <QString>
#include <string>

#include "desktop/dialogs.h"
#include "desktop/guicall.h"
#include "desktop/logwidget.h"
#include "desktop/mainwindow.h"
#include "view/frontend.h"

namespace {

// Read and written on the GUI thread only: every call from another thread
// reaches it through RunOnGuiThread.
QPointer<MainWindow> g_window;

void LogNotify(int what) {
  RunOnGuiThread([what]() {
    if (g_window) g_window->Log()->Notify(what);
  });
}

void TitleChanged(const char* title) {
  QString text = QString::fromLatin1(title);
  RunOnGuiThread([text]() {
    if (g_window) g_window->ApplyTitle(text);
  });
}

void RunCommandChanged(int number, const char* text) {
  QString label = QString::fromLatin1(text);
  RunOnGuiThread([number, label]() {
    if (g_window) g_window->ApplyRunCommand(number, label);
  });
}

void WindowIconChanged(int icon) {
  RunOnGuiThread([icon]() {
    if (g_window) g_window->ApplyWindowIcon(icon);
  });
}

void TrayChanged(const TrayRecord* record) {
  TrayRecord copy = *record;
  RunOnGuiThread([copy]() {
    if (g_window) g_window->ApplyTray(copy);
  });
}

void ShowMainWindow() {
  if (g_window) g_window->BringToFront();
}

void RunOwned(int number) { RunDialog(number, g_window.data()); }

void UserInformation() { RunOwned(kUserInformationDialog); }
void Preferences() { RunOwned(kPreferencesDialog); }
void SetPriority() { RunOwned(kSetPriorityDialog); }
void About() { RunOwned(kAboutDialog); }
void Coordinator() { RunOwned(kCoordinatorDialog); }

void ShowBox(const char* caption, const char* text) { RunInformationBox(g_window.data(), caption, text); }

bool WindowRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  if (!g_window) return false;
  g_window->RestoredFrame(left, top, right, bottom);
  return true;
}

void ForgetWindow() { g_window = nullptr; }

void MenuChanged() {
  if (g_window) g_window->ApplyMenuMarks();
}

const FrontEnd kDesktopFrontEnd = {
    nullptr,  // pending repaints: the view paints from its own copy of the store
    LogNotify,      TitleChanged,    RunCommandChanged, WindowIconChanged, TrayChanged,
    ShowMainWindow, UserInformation, Preferences,       SetPriority,       About,
    ShowBox,        WindowRect,      ForgetWindow,      MenuChanged,
    nullptr,  // no line by line copy: the view repaints from the store
    Coordinator,
};

}  // namespace

void InstallDesktopFrontEnd(MainWindow* window) {
  g_window = window;
  InstallFrontEnd(window != nullptr ? &kDesktopFrontEnd : nullptr);
}

MainWindow* FrontEndWindow() { return g_window.data(); }
