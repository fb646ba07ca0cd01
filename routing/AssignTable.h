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

#include <array>
#include <atomic>
#include <cstdint>

#include "routing/SetupData.h"

namespace kv {

class AssignTable {
public:
    // Key that never equals the key of an incoming message.
    static constexpr uint16_t kNoMatchKey = 0xFFFF;

    struct Snapshot {
        int32_t count = 0;         // 0..MAX_ASSIGN
        bool vel0AsNoteOff = false;
        // (status & 0xF0 | channel) << 8 | value, or kNoMatchKey.
        std::array<uint16_t, MAX_ASSIGN> keys{};
        // Status byte to send; (outStatus & 0xF0) == 0 means "nop".
        std::array<uint8_t, MAX_ASSIGN> outStatus{};
        std::array<uint8_t, MAX_ASSIGN> outValue{};
        std::array<uint16_t, MAX_ASSIGN> delayMs{};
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

    static uint16_t KeyOf(uint8_t status, uint8_t data1) noexcept {
        return static_cast<uint16_t>(status << 8 | data1);
    }

private:
    SetupData& m_record;
    std::array<Snapshot, 2> m_slots;
    std::atomic<int> m_current{0};
    mutable std::array<std::atomic<int>, 2> m_readers{};
};

}  // namespace kv
