// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private X server for tests that need real windows: Xvfb on a display
// number it picks itself (-displayfd), so parallel tests never collide. Stopped
// by its pid; it never outlives the test process.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();  // Stop()
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts Xvfb and waits until it serves its display; sets DISPLAY for this
    // process. False, with the reason in *error, when it does not come up.
    bool Start(std::string* error);
    // SIGTERM, then SIGKILL if it lingers; reaps it.
    void Stop();

    bool Running() const { return m_pid > 0; }
    // ":N"
    const std::string& Display() const { return m_display; }
    // The windows of that title mapped on this display, by the X server's
    // own account (xwininfo: Debian's x11-utils), as "0x..." ids.
    std::vector<std::string> MappedWindows(const std::string& title) const;

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace kv::test
