// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mapping table as the engine sees it, kept consistent while the
// user-interface thread edits it.
//
// The user-interface thread owns the settings record and edits it only through
// this class. After every change the table is compiled into the spare of two
// snapshots and published with one atomic store. A reader pins the current
// snapshot with a counter and never waits; the writer waits only for readers of
// the spare snapshot, which hold it for one search. So a search sees the whole
// table before or after a change, never a mix, and never a count it has not seen.
//
// Each snapshot carries an index from (message kind, channel, value) to the
// first entry that matches, filled when it is compiled, so a search costs one
// array read whatever the table holds.

#include <array>
#include <atomic>
#include <cstdint>

#include "routing/MsgTypeTable.h"
#include "routing/SetupData.h"

namespace kv {

namespace assign_index {
// Row of MsgTypeTable whose status has these high four bits, or -1. Only
// channel-message statuses count: "nop" (status 0) matches nothing, and a
// byte below 0x80 is no status at all.
constexpr std::array<int8_t, 16> RowByHighNibble() {
    std::array<int8_t, 16> rows{};
    rows.fill(-1);
    for (int row = 0; row < kMsgTypeCount; ++row) {
        const int nibble = MsgTypeTable[row].status >> 4;
        if (nibble >= 0x8 && nibble < 0xF && rows[nibble] < 0) rows[nibble] = static_cast<int8_t>(row);
    }
    return rows;
}
inline constexpr std::array<int8_t, 16> kRowByHighNibble = RowByHighNibble();
// Rows of the index: the types an entry can match, every row but the last ("nop").
inline constexpr int kKinds = kMsgTypeCount - 1;
static_assert(MsgTypeTable[kKinds].status == 0);
constexpr int IndexOf(int kind, int channel, int value) { return (kind * 16 + channel) * 128 + value; }
}  // namespace assign_index

class AssignTable {
public:
    static constexpr int16_t kNoEntry = -1;

    struct Snapshot {
        int32_t count = 0;         // 0..MAX_ASSIGN
        bool vel0AsNoteOff = false;
        // Status byte to send; (outStatus & 0xF0) == 0 means "nop".
        std::array<uint8_t, MAX_ASSIGN> outStatus{};
        std::array<uint8_t, MAX_ASSIGN> outValue{};
        std::array<uint16_t, MAX_ASSIGN> delayMs{};
        // First entry in table order for each (kind, channel, value), or
        // kNoEntry. Entries with any field out of range are left out.
        std::array<int16_t, assign_index::kKinds * 16 * 128> firstMatch{};

        // The entry a message with this status and first data byte takes, or
        // kNoEntry: the first in table order whose type, channel and value match.
        int Find(uint8_t status, uint8_t data1) const noexcept {
            const int kind = assign_index::kRowByHighNibble[status >> 4];
            if (kind < 0 || data1 > 127) return kNoEntry;
            return firstMatch[static_cast<size_t>(assign_index::IndexOf(kind, status & 0x0F, data1))];
        }
    };

    // Pins the published snapshot for the lifetime of the reader.
    class Reader {
    public:
        explicit Reader(const AssignTable& table) noexcept;
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        const Snapshot& operator*() const noexcept { return *m_snapshot; }
        const Snapshot* operator->() const noexcept { return m_snapshot; }

    private:
        const AssignTable& m_table;
        int m_slot;
        const Snapshot* m_snapshot;
    };

    // The record must outlive the table. Publishes the record's current content.
    explicit AssignTable(SetupData& record);

    // User-interface thread only. Each change is visible to the next search.
    bool Append(const AssignEntry& entry);   // false when the table is full
    bool AppendBlock(const AssignEntry* entries, int count);  // all or nothing
    void DeleteAt(int index);                // ignores an index outside the table
    void Clear();
    // count must be 0..MAX_ASSIGN; entries from count on are left as they are.
    void Replace(const AssignEntry* entries, int count);
    void SetVel0AsNoteOff(int32_t value);
    // After the record was changed directly (settings loaded).
    void Publish();

    // User-interface thread: the record as stored, for display and saving.
    int Count() const;   // the record's count brought into 0..MAX_ASSIGN
    const AssignEntry& Entry(int index) const { return m_record.assign[index]; }
    int32_t Vel0AsNoteOff() const { return m_record.vel0AsNoteOff; }
    const SetupData& Record() const { return m_record; }

private:
    SetupData& m_record;
    std::array<Snapshot, 2> m_slots;
    std::atomic<int> m_current{0};
    mutable std::array<std::atomic<int>, 2> m_readers{};
};

}  // namespace kv
