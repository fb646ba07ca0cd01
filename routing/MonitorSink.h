#pragma once
#include <cstdint>

namespace kv {

enum class MonitorList : uint8_t { In = 0, Out = 1 };

enum class MonitorKind : uint8_t {
    Short = 0,     // a packed short message, formatted by FormatShortMsg when shown
    System = 1,    // "System Msg"
    LongData = 2,  // "Long Data"
    // Gap lines, shown where they happened; msg holds the count.
    Dropped = 3,   // monitor lines lost because the monitor queue was full
    Unsent = 4,    // messages the output could not send
    Lost = 5,      // messages lost on the way in before the input could read them
};

// Gap lines stand for a count of lines or messages, shown where it happened.
inline constexpr MonitorKind kGapKinds[] = {MonitorKind::Dropped, MonitorKind::Unsent, MonitorKind::Lost};
constexpr bool IsGapKind(MonitorKind kind) {
    return kind == MonitorKind::Dropped || kind == MonitorKind::Unsent || kind == MonitorKind::Lost;
}

// One monitor line in compact form; text is produced only when displayed.
struct MonitorRecord {
    MonitorList list;
    MonitorKind kind;
    uint32_t msg;  // status | data1 << 8 | data2 << 16 for Short
};

class MonitorSink {
public:
    virtual ~MonitorSink() = default;
    // Never blocks; may drop the line (never MIDI) when the sink is full.
    virtual void Append(MonitorRecord record) noexcept = 0;
};

}  // namespace kv
