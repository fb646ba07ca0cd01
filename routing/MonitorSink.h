// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <time.h>

#include <cstdint>

namespace kv {

enum class MonitorList : uint8_t { In = 0, Out = 1 };

enum class MonitorKind : uint8_t {
    Short = 0,     // a packed short message, formatted by FormatShortMsg when shown
    System = 1,    // "System Msg"; msg holds the message as for Short
    LongData = 2,  // "Long Data"
    // Gap lines, shown where they happened; msg holds the count.
    Dropped = 3,   // monitor lines lost because the monitor queue was full
    Unsent = 4,    // messages the output could not send
    Lost = 5,      // messages lost on the way in before the input could read them
};

// A Lost line's count when the input knows only that messages were lost there.
inline constexpr uint32_t kLostUncounted = 0;

// Gap lines stand for a count of lines or messages, shown where it happened.
constexpr bool IsGapKind(MonitorKind kind) {
    return kind == MonitorKind::Dropped || kind == MonitorKind::Unsent || kind == MonitorKind::Lost;
}

// One monitor line in compact form; text is produced only when displayed.
struct MonitorRecord {
    MonitorList list;
    MonitorKind kind;
    uint32_t msg;  // status | data1 << 8 | data2 << 16 for Short and System
    // When the line was logged, in milliseconds since 1970-01-01 UTC; the
    // sink sets it. Turned into local time only where it is shown.
    int64_t timeMs = 0;
};

// Where monitor lines take their time from. A plain function pointer, fixed
// before the MIDI threads start, so tests can put in a clock of their own
// at no cost to the MIDI path.
using MonitorClock = int64_t (*)() noexcept;

// The system's wall clock. clock_gettime is served by the vDSO without a
// system call, takes no lock and looks up no time zone: safe on the MIDI path.
inline int64_t SystemMonitorClock() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class MonitorSink {
public:
    virtual ~MonitorSink() = default;
    // Never blocks; may drop the line (never MIDI) when the sink is full.
    virtual void Append(MonitorRecord record) noexcept = 0;
};

}  // namespace kv
