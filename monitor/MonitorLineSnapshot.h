// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Monitor lines as a list held them at one moment, for a thread that formats
// them (copy, save). It shares the list's own storage instead of copying it:
// a list never changes a line or a time once the next line has come, so
// taking a snapshot costs the same at ten lines as at ten million and
// touches no fresh memory on the user-interface thread (a copy into fresh
// pages stood the window still for up to a quarter of a second on a loaded
// machine). The list's last line, which a gap line may still add to, is
// kept here as it was.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

class MonitorListModel;

class MonitorLineSnapshot {
public:
    // A time offset that stands for a far-off time, kept whole aside.
    static constexpr int32_t kTimeAside = INT32_MIN;
    // Lines per block of times, as the list keeps them.
    static constexpr size_t kBlockShift = 12;
    // Whether a line is shown while the given kinds are hidden.
    using ShownTest = bool (*)(uint32_t line, unsigned hiddenKinds);

    MonitorLineSnapshot() = default;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Whether the lines' times were shown, and so are given.
    bool HasTimes() const { return m_withTimes; }

    // Calls line(value, timeMs) for each line in order, timeMs in
    // milliseconds since 1970-01-01 UTC (0 without times); stops and
    // returns false as soon as line returns false.
    template <typename Line>
    bool ForEach(Line&& line) const {
        for (const Run& run : m_runs) {
            for (size_t i = run.first; i < run.end; ++i) {
                const uint32_t value = i == m_lastLine ? m_lastValue : m_values[i];
                if (m_hiddenKinds != 0 && !m_shown(value, m_hiddenKinds)) continue;
                if (!line(value, m_withTimes ? TimeOfLine(i) : int64_t{0})) return false;
            }
        }
        return true;
    }

private:
    friend class MonitorListModel;

    // Lines [first, end) of the list, of which the shown ones.
    struct Run {
        size_t first;
        size_t end;
    };

    int64_t TimeOfLine(size_t line) const;

    std::shared_ptr<const uint32_t[]> m_values;
    size_t m_lastLine = SIZE_MAX;
    uint32_t m_lastValue = 0;
    std::vector<Run> m_runs;
    unsigned m_hiddenKinds = 0;
    ShownTest m_shown = nullptr;
    size_t m_size = 0;

    bool m_withTimes = false;
    // The list's blocks of time offsets from m_firstBlock on, with the time
    // of each block's first line, and the far-off times by line.
    size_t m_firstBlock = 0;
    std::vector<std::shared_ptr<const int32_t[]>> m_timeBlocks;
    std::vector<int64_t> m_blockTimes;
    std::vector<std::pair<size_t, int64_t>> m_timesAside;
};

}  // namespace kv
