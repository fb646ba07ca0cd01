// SPDX-License-Identifier: GPL-3.0-or-later
#include "routing/AssignTable.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "routing/MsgTypeTable.h"

namespace kv {

AssignTable::Reader::Reader(const AssignTable& table) noexcept : m_table(table) {
    for (;;) {
        m_slot = table.m_current.load();
        table.m_readers[m_slot].fetch_add(1);
        // Re-check: the writer may have started refilling this slot meanwhile.
        if (table.m_current.load() == m_slot) break;
        table.m_readers[m_slot].fetch_sub(1);
    }
    m_snapshot = &table.m_slots[m_slot];
}

AssignTable::Reader::~Reader() { m_table.m_readers[m_slot].fetch_sub(1); }

AssignTable::AssignTable(SetupData& record) : m_record(record) { Publish(); }

int AssignTable::Count() const { return std::clamp<int32_t>(m_record.assignCount, 0, MAX_ASSIGN); }

void AssignTable::Publish() {
    const int spare = 1 - m_current.load();
    while (m_readers[spare].load() != 0) std::this_thread::yield();

    Snapshot& s = m_slots[spare];
    s.count = Count();
    s.vel0AsNoteOff = m_record.vel0AsNoteOff == 1;
    s.firstMatch.fill(kNoEntry);
    for (int i = 0; i < s.count; ++i) {
        const AssignEntry& e = m_record.assign[i];
        if (!IsEntryInRange(e)) continue;
        s.outStatus[i] = static_cast<uint8_t>(MsgTypeTable[e.outType].status + e.outChannel);
        s.outValue[i] = static_cast<uint8_t>(e.outValue);
        s.delayMs[i] = static_cast<uint16_t>(e.delay);
        const int kind = assign_index::kRowByHighNibble[MsgTypeTable[e.inType].status >> 4];
        if (kind < 0) continue;  // "nop" input
        int16_t& first = s.firstMatch[static_cast<size_t>(assign_index::IndexOf(kind, e.inChannel, e.inValue))];
        if (first == kNoEntry) first = static_cast<int16_t>(i);
    }
    m_current.store(spare);
}

bool AssignTable::Append(const AssignEntry& entry) { return AppendBlock(&entry, 1); }

bool AssignTable::AppendBlock(const AssignEntry* entries, int count) {
    const int used = Count();
    if (count < 0 || count > MAX_ASSIGN - used) return false;
    if (count > 0) std::memcpy(&m_record.assign[used], entries, sizeof(AssignEntry) * static_cast<size_t>(count));
    m_record.assignCount = used + count;
    Publish();
    return true;
}

void AssignTable::DeleteAt(int index) {
    const int used = Count();
    if (index < 0 || index >= used) return;
    std::memmove(&m_record.assign[index], &m_record.assign[index + 1],
                 sizeof(AssignEntry) * static_cast<size_t>(used - index - 1));
    m_record.assignCount = used - 1;
    Publish();
}

void AssignTable::Clear() {
    m_record.assignCount = 0;
    Publish();
}

void AssignTable::Replace(const AssignEntry* entries, int count) {
    count = std::clamp(count, 0, MAX_ASSIGN);
    if (count > 0) std::memmove(m_record.assign, entries, sizeof(AssignEntry) * static_cast<size_t>(count));
    m_record.assignCount = count;
    Publish();
}

void AssignTable::SetVel0AsNoteOff(int32_t value) {
    m_record.vel0AsNoteOff = value;
    Publish();
}

}  // namespace kv
