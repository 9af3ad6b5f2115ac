#include "view/frontend.h"

#include <atomic>

#include "view/quitting.h"

namespace {

std::atomic<const FrontEnd*> g_installed{nullptr};

const FrontEnd* Current() { return g_installed.load(std::memory_order_acquire); }

// Calls one member when a front end with that member is installed.
template <typename Member, typename... Args>
bool Call(Member FrontEnd::*member, Args... args) {
  const FrontEnd* front = Current();
  if (front == nullptr || front->*member == nullptr) return false;
  (front->*member)(args...);
  return true;
}

}  // namespace

void InstallFrontEnd(const FrontEnd* front_end) { g_installed.store(front_end, std::memory_order_release); }

bool ShutdownBegun() { return Quitting.load() != 0; }

void UiLogUpdate() { Call(&FrontEnd::log_update); }
void UiLogNotify(int what) { Call(&FrontEnd::log_notify, what); }
void UiLogLine(int what, const char* line) { Call(&FrontEnd::log_line, what, line); }
void UiTitleChanged(const char* title) { Call(&FrontEnd::title_changed, title); }
void UiRunCommandChanged(int number, const char* text) { Call(&FrontEnd::run_command_changed, number, text); }
void UiWindowIconChanged(int icon) { Call(&FrontEnd::window_icon_changed, icon); }
void UiTrayChanged(const TrayRecord* record) { Call(&FrontEnd::tray_changed, record); }
void UiShowMainWindow() { Call(&FrontEnd::show_main_window); }
bool UiUserInformation() { return Call(&FrontEnd::user_information); }
bool UiPreferences() { return Call(&FrontEnd::preferences); }
bool UiSetPriority() { return Call(&FrontEnd::set_priority); }
bool UiAbout() { return Call(&FrontEnd::about); }
bool UiCoordinator() { return Call(&FrontEnd::coordinator); }
void UiMessageBox(const char* caption, const char* text) { Call(&FrontEnd::message_box, caption, text); }

bool UiWindowRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  const FrontEnd* front = Current();
  if (front == nullptr || front->window_rect == nullptr) return false;
  return front->window_rect(left, top, right, bottom);
}

void UiForgetWindow() { Call(&FrontEnd::forget_window); }
void UiMenuChanged() { Call(&FrontEnd::menu_changed); }
