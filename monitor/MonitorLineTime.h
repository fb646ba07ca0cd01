// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A monitor line's time as the lists show it: local time of day with
// milliseconds and a space, "HH:MM:SS.mmm ", ahead of the line's text.
// The local time of the last second it turned is kept: lines come by
// thousands a second, and each turning looks up the time zone.

#include <QString>
#include <cstdint>
#include <string>

namespace kv {

class MonitorLineTime {
public:
    static constexpr size_t kSize = 13;  // "HH:MM:SS.mmm "

    // timeMs: milliseconds since 1970-01-01 UTC; out gets kSize characters.
    void Format(int64_t timeMs, char* out);
    void AppendUtf8(std::string& out, int64_t timeMs);
    QString Text(int64_t timeMs);

private:
    bool m_known = false;
    int64_t m_second = 0;
    char m_clock[8] = {};  // "HH:MM:SS" of m_second
};

}  // namespace kv
