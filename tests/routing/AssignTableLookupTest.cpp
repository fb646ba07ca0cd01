// SPDX-License-Identifier: GPL-3.0-or-later
// The snapshot's index must find exactly the entry a scan of the table in
// order would: the first whose type, channel and value match, skipping
// entries with any field out of range.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "routing/MsgTypeTable.h"

namespace kv::test {
namespace {

// The plain scan over the record, as the entries are defined.
int ReferenceScan(const SetupData& record, uint8_t status, uint8_t data1) {
    const int count = std::clamp<int32_t>(record.assignCount, 0, MAX_ASSIGN);
    for (int i = 0; i < count; ++i) {
        const AssignEntry& e = record.assign[i];
        if (!IsEntryInRange(e) || e.inType == MSGTYPE_NOP) continue;
        if ((MsgTypeTable[e.inType].status & 0xF0) == (status & 0xF0) && e.inChannel == (status & 0x0F) &&
            e.inValue == data1)
            return i;
    }
    return AssignTable::kNoEntry;
}

int Find(const AssignTable& table, uint8_t status, uint8_t data1) {
    return AssignTable::Reader(table)->Find(status, data1);
}

struct LookupCase {
    const char* name;
    std::vector<AssignEntry> entries;
    int32_t count;  // stored as the record's count; the entries fill the table from 0
    uint8_t status;
    uint8_t data1;
    int expected;
};

const AssignEntry kAny = Entry(MSGTYPE_NOTE_ON, 0, 60, MSGTYPE_NOTE_ON, 1, 61);

std::vector<AssignEntry> Padded(int size, std::vector<AssignEntry> tail) {
    std::vector<AssignEntry> entries(static_cast<size_t>(size) - tail.size(), Entry(MSGTYPE_NOTE_ON, 15, 1, 0, 0, 0));
    entries.insert(entries.end(), tail.begin(), tail.end());
    return entries;
}

const LookupCase kLookupCases[] = {
    {"empty table", {}, 0, 0x90, 60, -1},
    {"note on", {kAny}, 1, 0x90, 60, 0},
    {"note off", {Entry(MSGTYPE_NOTE_OFF, 3, 62, 0, 0, 0)}, 1, 0x83, 62, 0},
    {"program change", {Entry(MSGTYPE_PROGRAM_CHANGE, 9, 5, 0, 0, 0)}, 1, 0xC9, 5, 0},
    {"kinds never cross", {Entry(MSGTYPE_NOTE_OFF, 0, 60, 0, 0, 0), Entry(MSGTYPE_PROGRAM_CHANGE, 0, 60, 0, 0, 0), kAny},
     3, 0x90, 60, 2},
    {"program change entry behind note entries",
     {Entry(MSGTYPE_NOTE_ON, 0, 5, 0, 0, 0), Entry(MSGTYPE_NOTE_OFF, 0, 5, 0, 0, 0), Entry(MSGTYPE_PROGRAM_CHANGE, 0, 5, 0, 0, 0)},
     3, 0xC0, 5, 2},
    {"other channel", {kAny}, 1, 0x91, 60, -1},
    {"other value", {kAny}, 1, 0x90, 61, -1},
    {"highest channel and value", {kAny, Entry(MSGTYPE_PROGRAM_CHANGE, 15, 127, 0, 0, 0)}, 2, 0xCF, 127, 1},
    {"lowest channel and value", {Entry(MSGTYPE_NOTE_OFF, 0, 0, 0, 0, 0)}, 1, 0x80, 0, 0},
    {"nop input never matches", {Entry(MSGTYPE_NOP, 0, 60, 0, 0, 0)}, 1, 0x90, 60, -1},
    {"nop input behind which a real entry waits", {Entry(MSGTYPE_NOP, 0, 60, 0, 0, 0), kAny}, 2, 0x90, 60, 1},
    // A byte below 0x80 is no status; no input delivers one.
    {"nop input and a byte that is no status", {Entry(MSGTYPE_NOP, 5, 60, 0, 0, 0)}, 1, 0x05, 60, -1},
    {"control change", {Entry(MSGTYPE_NOTE_ON, 0, 7, 0, 0, 0)}, 1, 0xB0, 7, -1},
    {"key pressure", {Entry(MSGTYPE_NOTE_ON, 0, 60, 0, 0, 0)}, 1, 0xA0, 60, -1},
    {"channel pressure", {Entry(MSGTYPE_PROGRAM_CHANGE, 0, 60, 0, 0, 0)}, 1, 0xD0, 60, -1},
    {"pitch bend", {Entry(MSGTYPE_NOTE_ON, 0, 0, 0, 0, 0)}, 1, 0xE0, 0, -1},
    {"system status", {Entry(MSGTYPE_NOTE_ON, 8, 60, 0, 0, 0)}, 1, 0xF8, 60, -1},
    {"data byte above 127", {Entry(MSGTYPE_NOTE_ON, 0, 127, 0, 0, 0)}, 1, 0x90, 0xFF, -1},
    {"first of duplicates wins", {Entry(0, 0, 60, 0, 1, 1), Entry(0, 0, 60, 0, 2, 2), Entry(0, 0, 60, 0, 3, 3)}, 3,
     0x90, 60, 0},
    {"duplicate after another key", {Entry(0, 0, 61, 0, 1, 1), kAny, kAny}, 3, 0x90, 60, 1},
    {"match at the last of 256", Padded(256, {kAny}), 256, 0x90, 60, 255},
    {"duplicates at 254 and 255", Padded(256, {kAny, kAny}), 256, 0x90, 60, 254},
    // Damaged entries are skipped; the next good one with the same input applies.
    {"damaged in type", {Entry(7, 0, 60, 0, 0, 1), kAny}, 2, 0x90, 60, 1},
    {"damaged negative type", {Entry(-1, 0, 60, 0, 0, 1), kAny}, 2, 0x90, 60, 1},
    {"damaged in channel", {Entry(0, 16, 60, 0, 0, 1), Entry(0, -1, 60, 0, 0, 1), kAny}, 3, 0x90, 60, 2},
    {"damaged in value", {Entry(0, 0, 188, 0, 0, 1), Entry(0, 0, -68, 0, 0, 1), kAny}, 3, 0x90, 60, 2},
    {"damaged value that wraps to the key", {Entry(0, 0, 60 + 256, 0, 0, 1), Entry(0, 0, 60 - 256, 0, 0, 1)}, 2, 0x90,
     60, -1},
    {"damaged channel that wraps to the key", {Entry(0, 16, 60, 0, 0, 1), Entry(0, INT32_MIN, 60, 0, 0, 1)}, 2, 0x90,
     60, -1},
    {"damaged out type", {Entry(0, 0, 60, 4, 0, 1), kAny}, 2, 0x90, 60, 1},
    {"damaged out channel", {Entry(0, 0, 60, 0, 16, 1), kAny}, 2, 0x90, 60, 1},
    {"damaged out value", {Entry(0, 0, 60, 0, 0, 128), kAny}, 2, 0x90, 60, 1},
    {"damaged delay", {Entry(0, 0, 60, 0, 0, 1, -1), Entry(0, 0, 60, 0, 0, 1, kMaxDelayMs + 1), kAny}, 3, 0x90, 60, 2},
    {"only damaged entries", {Entry(0, 0, 60, 0, 0, 1, INT32_MAX), Entry(0, 0, 60, INT32_MIN, 0, 1)}, 2, 0x90, 60, -1},
    // The count decides which entries are in use, whatever it holds.
    {"entries beyond the count are free", {Entry(0, 0, 61, 0, 0, 0), kAny}, 1, 0x90, 60, -1},
    {"count zero", {kAny}, 0, 0x90, 60, -1},
    {"negative count", {kAny}, -5, 0x90, 60, -1},
    {"lowest count", {kAny}, INT32_MIN, 0x90, 60, -1},
    {"count above the table", Padded(256, {kAny}), 1000, 0x90, 60, 255},
    {"highest count", Padded(256, {kAny}), INT32_MAX, 0x90, 60, 255},
};

class IndexLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IndexLookup, FindsTheFirstGoodMatch) {
    const LookupCase& c = GetParam();
    SetupData record{};
    // Free entries that would match if they were read.
    std::fill(std::begin(record.assign), std::end(record.assign), kAny);
    std::copy(c.entries.begin(), c.entries.end(), record.assign);
    record.assignCount = c.count;
    AssignTable table(record);
    EXPECT_EQ(Find(table, c.status, c.data1), c.expected);
    EXPECT_EQ(ReferenceScan(record, c.status, c.data1), c.expected);  // the case itself is right
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexLookup, ::testing::ValuesIn(kLookupCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Editing rebuilds the whole index: an entry deleted or cleared leaves no trace.
TEST(IndexLookupEdits, EveryEditReplacesTheIndex) {
    SetupData record{};
    AssignTable table(record);
    table.Append(Entry(0, 0, 60, 0, 1, 1));
    table.Append(Entry(1, 2, 61, 0, 1, 1));
    table.Append(Entry(0, 0, 60, 0, 2, 2));
    EXPECT_EQ(Find(table, 0x90, 60), 0);
    table.DeleteAt(0);
    EXPECT_EQ(Find(table, 0x90, 60), 1);
    EXPECT_EQ(Find(table, 0x82, 61), 0);
    table.Clear();
    EXPECT_EQ(Find(table, 0x90, 60), -1);
    EXPECT_EQ(Find(table, 0x82, 61), -1);
    table.Append(Entry(2, 0, 60, 0, 1, 1));
    EXPECT_EQ(Find(table, 0x90, 60), -1);
    EXPECT_EQ(Find(table, 0xC0, 60), 0);
}

// Random tables against the scan. Fields are drawn from a few values so that
// duplicates are common, with some entries damaged in one field and some
// counts out of range; every message kind, channel edge and value edge is
// looked up, and then the table is edited and looked up again.
class RandomTables {
public:
    explicit RandomTables(uint32_t seed) : m_random(seed) {}

    AssignEntry RandomEntry() {
        AssignEntry e = Entry(Pick({0, 1, 2, 3}), Pick({0, 1, 15}), Pick({0, 1, 60, 127}), Pick({0, 1, 2, 3}),
                              Pick({0, 9, 15}), Pick({0, 64, 127}), Pick({0, 0, 0, 5, kMaxDelayMs}));
        if (Chance(8)) {
            int32_t* fields[] = {&e.inType, &e.inChannel, &e.inValue, &e.outType, &e.outChannel, &e.outValue, &e.delay};
            *fields[Below(7)] = Pick({-1, 4, 16, 128, 60 + 256, 60 - 256, kMaxDelayMs + 1, INT32_MIN, INT32_MAX});
        }
        return e;
    }

    void Fill(SetupData& record) {
        for (AssignEntry& e : record.assign) e = RandomEntry();
        record.assignCount = Chance(10) ? Pick({-3, 257, 1000, INT32_MIN, INT32_MAX})
                                        : Pick({0, 1, 2, static_cast<int32_t>(Below(257)), 256});
        record.vel0AsNoteOff = Pick({0, 1, 2});
    }

    bool Chance(uint32_t oneIn) { return Below(oneIn) == 0; }
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
    int32_t Pick(std::initializer_list<int32_t> values) { return values.begin()[Below(static_cast<uint32_t>(values.size()))]; }

private:
    std::mt19937 m_random;
};

std::vector<std::pair<uint8_t, uint8_t>> AllProbes() {
    std::vector<std::pair<uint8_t, uint8_t>> probes;
    for (int high = 0x8; high <= 0xF; ++high)
        for (int channel : {0, 1, 9, 15})
            for (int value : {0, 1, 60, 127, 128, 255})
                probes.emplace_back(static_cast<uint8_t>(high << 4 | channel), static_cast<uint8_t>(value));
    return probes;
}

TEST(IndexLookupRandom, SameEntryAsTheScan) {
    const auto probes = AllProbes();
    RandomTables random(20261214);
    for (int round = 0; round < 400; ++round) {
        SetupData record{};
        random.Fill(record);
        AssignTable table(record);
        for (int edit = 0; edit < 3; ++edit) {
            for (const auto& [status, data1] : probes) {
                const int expected = ReferenceScan(record, status, data1);
                ASSERT_EQ(Find(table, status, data1), expected)
                    << "round " << round << " edit " << edit << " status " << int{status} << " data1 " << int{data1};
            }
            // Edits through the table, each of which republishes.
            if (random.Chance(2)) table.DeleteAt(static_cast<int>(random.Below(MAX_ASSIGN)));
            else if (!table.Append(random.RandomEntry())) table.DeleteAt(0);
        }
    }
}

// The engine with a random table sends what the first matching entry of the
// scan says, with the velocity-0 rule applied before the lookup.
TEST(IndexLookupRandom, EngineFollowsTheScan) {
    RandomTables random(7);
    for (int round = 0; round < 200; ++round) {
        EngineFixture f;
        random.Fill(f.record);
        f.table.Publish();
        for (int message = 0; message < 64; ++message) {
            const auto status = static_cast<uint8_t>(random.Pick({0x80, 0x90, 0xC0, 0xB0}) | random.Pick({0, 1, 15}));
            const auto data1 = static_cast<uint8_t>(random.Pick({0, 1, 60, 127}));
            const auto data2 = static_cast<uint8_t>(random.Pick({0, 0, 100}));

            uint8_t lookedUp = status;
            if (f.record.vel0AsNoteOff == 1 && (status & 0xF0) == 0x90 && data2 == 0)
                lookedUp = static_cast<uint8_t>(0x80 | (status & 0x0F));
            const int i = ReferenceScan(f.record, lookedUp, data1);
            std::vector<uint32_t> sentNow;
            size_t timersStarted = 0;
            if (i < 0) {
                sentNow.push_back(Msg(lookedUp, data1, data2));
            } else if (const AssignEntry& e = f.record.assign[i]; e.outType != MSGTYPE_NOP) {
                const uint32_t out = Msg(static_cast<uint8_t>(MsgTypeTable[e.outType].status + e.outChannel),
                                         static_cast<uint8_t>(e.outValue), data2);
                if (e.delay == 0) sentNow.push_back(out);
                else timersStarted = 1;
            }

            f.output.sent.clear();
            const uint32_t firstNewTimer = f.timers.nextId;
            f.engine.OnShortMsg(Msg(status, data1, data2));
            ASSERT_EQ(f.output.sent, sentNow) << "round " << round << " message " << message << " entry " << i;
            ASSERT_EQ(f.timers.nextId - firstNewTimer, timersStarted) << "round " << round << " entry " << i;
        }
    }
}

}  // namespace
}  // namespace kv::test
