#include "view/menus.h"

const MenuEntry kMenuEntries[] = {
    {kMenuBegin, "&Compute", 0, false, kInBoth},
    {kMenuItem, "&User Information\tCtrl+U", kCmdUserInformation, false, kInBoth},
    {kMenuItem, kContinueText, kCmdContinue, false, kInBoth},
    {kMenuSeparator, nullptr, 0, false, kInBoth},
    {kMenuItem, "&Status\tCtrl+S", kCmdStatus, false, kInBoth},
    {kMenuItem, "&Call Coordinator Now", kCmdCallNow, false, kInBoth},
    {kMenuSeparator, nullptr, 0, false, kInBoth},
    {kMenuItem, "E&xit\tAlt+F4", kCmdExit, false, kInBoth},
    {kMenuEnd, nullptr, 0, false, kInBoth},
    {kMenuBegin, "&Options", 0, false, kInBoth},
    {kMenuItem, "&Preferences\tCtrl+P", kCmdPreferences, false, kInBoth},
    {kMenuItem, "P&riority", kCmdPriority, false, kInBoth},
    {kMenuItem, "&Coordinator...", kCmdCoordinator, false, kInBoth},
    {kMenuSeparator, nullptr, 0, false, kInWindowMenu},
    {kMenuBegin, "&Install", 0, false, kInBoth},
    {kMenuItem, "Normal Install", kCmdNormalInstall, false, kInBoth},
    {kMenuItem, "Service Install", kCmdServiceInstall, false, kInBoth},
    {kMenuEnd, nullptr, 0, false, kInBoth},
    {kMenuItem, "&Uninstall", kCmdUninstall, false, kInBoth},
    {kMenuSeparator, nullptr, 0, false, kInBoth},
    {kMenuItem, "&Tray Icon", kCmdTrayIcon, false, kInBoth},
    {kMenuItem, "&No Icon", kCmdNoIcon, false, kInBoth},
    {kMenuEnd, nullptr, 0, false, kInBoth},
    {kMenuBegin, "&Help", 0, false, kInBoth},
    {kMenuItem, "&Help Topics", kCmdHelpTopics, true, kInBoth},
    {kMenuSeparator, nullptr, 0, false, kInBoth},
    {kMenuItem, "&About Revstack...", kCmdAbout, false, kInBoth},
    {kMenuEnd, nullptr, 0, false, kInBoth},
};
const size_t kMenuEntryCount = sizeof(kMenuEntries) / sizeof(kMenuEntries[0]);

const KeyBinding kKeyBindings[] = {
    {"Ctrl+O", kCmdContinue},    {"Ctrl+S", kCmdStatus},          {"Ctrl+N", kCmdNone},
    {"Ctrl+P", kCmdPreferences}, {"Ctrl+U", kCmdUserInformation}, {"Esc", kCmdStop},
    {"F1", kCmdAbout},           {"Shift+F1", kCmdContextHelp},
};
const size_t kKeyBindingCount = sizeof(kKeyBindings) / sizeof(kKeyBindings[0]);
