#include "desktop/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

bool XDisplayReachable(const std::string& display) {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
  bool reachable = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  return reachable;
}

// A Wayland compositor listens on a socket named by WAYLAND_DISPLAY, in
// XDG_RUNTIME_DIR unless it is a full path.
bool WaylandReachable(const std::string& name) {
  std::string path = name;
  if (path.empty()) return false;
  if (path[0] != '/') {
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + path;
  }
  sockaddr_un address = {};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool reachable = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return reachable;
}

}  // namespace

std::string DisplayProblem(const std::string& platform_option, const std::string& display_option) {
  std::string platform = platform_option.empty() ? Env("QT_QPA_PLATFORM") : platform_option;
  // "xcb:arguments" or a list tried in order ("wayland;xcb"): the first name.
  std::string first = platform.substr(0, platform.find_first_of(":;"));
  bool x_only = first == "xcb";
  bool wayland_only = first == "wayland" || first.rfind("wayland-", 0) == 0;
  // Other platforms (offscreen, vnc, eglfs, ...) need no window system here.
  if (!first.empty() && !x_only && !wayland_only) return std::string();

  std::string display = display_option.empty() ? Env("DISPLAY") : display_option;
  std::string wayland = Env("WAYLAND_DISPLAY");
  if (!x_only && WaylandReachable(wayland)) return std::string();
  if (!wayland_only && !display.empty() && XDisplayReachable(display)) return std::string();
  if (wayland_only) {
    return wayland.empty() ? "WAYLAND_DISPLAY is not set" : "cannot reach the Wayland display " + wayland;
  }
  if (display.empty())
    return wayland.empty() ? "DISPLAY is not set" : "cannot reach the Wayland display " + wayland;
  return "cannot reach the display " + display;
}
