/*
 * Forwards the core's user interface events to whichever call table is installed. One atomic
 * pointer is the only state; each forwarder loads it once into a local, so the table it tests is
 * the table it calls, even when another thread swaps the pointer meanwhile.
 */
#include "shell/ui.h"

#include <atomic>

namespace {
std::atomic<const UiCalls*> g_ui{nullptr};
}

// The release store pairs with the acquire loads below: a thread that sees the new pointer also
// sees the record behind it filled in.
void InstallUi(const UiCalls* calls) { g_ui.store(calls, std::memory_order_release); }

void UiLogUpdate() {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->log_update != nullptr) ui->log_update();
}

void UiLogNotify(int what) {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->log_notify != nullptr) ui->log_notify(what);
}

void UiTitleChanged(const char* title) {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->title_changed != nullptr) ui->title_changed(title);
}

void UiRunCommandChanged(int number, const char* text) {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->run_command_changed != nullptr) ui->run_command_changed(number, text);
}

void UiWindowIconChanged(int icon) {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->window_icon_changed != nullptr) ui->window_icon_changed(icon);
}

void UiTrayChanged(const TrayRecord* record) {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->tray_changed != nullptr) ui->tray_changed(record);
}

void UiShowMainWindow() {
  const UiCalls* ui = g_ui.load(std::memory_order_acquire);
  if (ui != nullptr && ui->show_main_window != nullptr) ui->show_main_window();
}
