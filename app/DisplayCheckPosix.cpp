// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace kv {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool CanConnect(const sockaddr_un& address, socklen_t length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: let the platform try
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

// A local X display (":N" or ":N.S") whose server is not there makes the
// platform plugin abort with its own messages; tell it in one line instead.
// Other forms (remote hosts) are left to the platform.
bool LocalX11DisplayReachable(const char* display) {
    std::cmatch match;
    static const std::regex local(R"(^(unix)?:(\d+)(\.\d+)?$)");
    if (!std::regex_match(display, match, local)) return true;
    const std::string path = "/tmp/.X11-unix/X" + match[2].str();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 >= sizeof address.sun_path) return true;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (CanConnect(address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1))) return true;
    // The abstract-namespace socket of the same name (Xorg and Xvfb open both).
    sockaddr_un abstract{};
    abstract.sun_family = AF_UNIX;
    std::memcpy(abstract.sun_path + 1, path.c_str(), path.size());
    return CanConnect(abstract, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()));
}

}  // namespace

bool DisplayReachable(const std::string& platformOption, const std::string& displayOption) {
    // A platform without a display server (offscreen, vnc, ...) needs none.
    const std::string platform =
        !platformOption.empty() ? platformOption : IsSet("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    if (!platform.empty() && platform.find("xcb") == std::string::npos && platform.find("wayland") == std::string::npos)
        return true;
    if (IsSet("WAYLAND_DISPLAY")) return true;
    const std::string display = !displayOption.empty() ? displayOption : IsSet("DISPLAY") ? std::getenv("DISPLAY") : "";
    return !display.empty() && LocalX11DisplayReachable(display.c_str());
}

}  // namespace kv
