// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorLineTime.h"

#include <cstring>

#include "monitor/LocalTime.h"

namespace kv {

namespace {

void TwoDigits(int value, char* out) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void MonitorLineTime::Format(int64_t timeMs, char* out) {
    // Floor division: a time before 1970 still has milliseconds 0 to 999.
    int64_t second = timeMs / 1000;
    int64_t millis = timeMs % 1000;
    if (millis < 0) {
        millis += 1000;
        --second;
    }
    if (!m_known || second != m_second) {
        const time_t t = static_cast<time_t>(second);
        tm local{};
        if (ToLocalTime(t, local)) {
            TwoDigits(local.tm_hour, m_clock);
            m_clock[2] = ':';
            TwoDigits(local.tm_min, m_clock + 3);
            m_clock[5] = ':';
            TwoDigits(local.tm_sec, m_clock + 6);
        } else {
            std::memcpy(m_clock, "--:--:--", 8);
        }
        m_second = second;
        m_known = true;
    }
    std::memcpy(out, m_clock, 8);
    out[8] = '.';
    out[9] = static_cast<char>('0' + millis / 100);
    TwoDigits(static_cast<int>(millis % 100), out + 10);
    out[12] = ' ';
}

void MonitorLineTime::AppendUtf8(std::string& out, int64_t timeMs) {
    char text[kSize];
    Format(timeMs, text);
    out.append(text, kSize);
}

QString MonitorLineTime::Text(int64_t timeMs) {
    char text[kSize];
    Format(timeMs, text);
    return QString::fromLatin1(text, kSize);
}

}  // namespace kv
