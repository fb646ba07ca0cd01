// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace kv::test {
namespace {

struct WorkedCase {
    const char* situation;
    std::vector<AssignEntry> entries;
    int32_t vel0;
    uint32_t incoming;
    std::vector<std::string> inLines;
    std::vector<uint32_t> sent;
    std::vector<std::string> outLines;
};

class WorkedExamples : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExamples, LinesAndSends) {
    const WorkedCase& c = GetParam();
    EngineFixture f;
    f.table.Replace(c.entries.data(), static_cast<int>(c.entries.size()));
    f.table.SetVel0AsNoteOff(c.vel0);
    f.engine.OnShortMsg(c.incoming);
    EXPECT_EQ(f.monitor.in, c.inLines);
    EXPECT_EQ(f.output.sent, c.sent);
    EXPECT_EQ(f.monitor.out, c.outLines);
    EXPECT_TRUE(f.timers.pending.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, WorkedExamples,
    ::testing::Values(
        WorkedCase{"empty table passes a note on", {}, 0, Msg(0x90, 0x3C, 0x64),
                   {"[CH01] note on 060 - 100"}, {Msg(0x90, 0x3C, 0x64)}, {"[CH01] note on 060 - 100"}},
        WorkedCase{"entry maps note on to channel 10", {Entry(0, 0, 60, 0, 9, 64)}, 0, Msg(0x90, 0x3C, 0x64),
                   {"[CH01] note on 060 - 100"}, {Msg(0x99, 0x40, 0x64)}, {"[CH10] note on 064 - 100"}},
        WorkedCase{"velocity 0 taken as note off", {Entry(0, 3, 62, 0, 0, 1)}, 1, Msg(0x93, 0x3E, 0x00),
                   {"[CH04] note off 062 - 000"}, {Msg(0x83, 0x3E, 0x00)}, {"[CH04] note off 062 - 000"}},
        WorkedCase{"control change passes", {}, 0, Msg(0xB0, 0x07, 0x7F),
                   {"[CH01] channel msg 007 - 127"}, {Msg(0xB0, 0x07, 0x7F)}, {"[CH01] channel msg 007 - 127"}},
        WorkedCase{"program change passes", {}, 0, Msg(0xC2, 0x05),
                   {"[CH03] channel msg 005 - 000"}, {Msg(0xC2, 0x05)}, {"[CH03] channel msg 005 - 000"}},
        WorkedCase{"timing clock never meets the table", {Entry(0, 0, 0, 0, 0, 0)}, 0, Msg(0xF8),
                   {"System Msg"}, {Msg(0xF8)}, {"System Msg"}},
        WorkedCase{"active sensing passes", {}, 1, Msg(0xFE), {"System Msg"}, {Msg(0xFE)}, {"System Msg"}},
        WorkedCase{"nop swallows", {Entry(0, 0, 60, 3, 0, 0, 500)}, 0, Msg(0x90, 0x3C, 0x64),
                   {"[CH01] note on 060 - 100"}, {}, {}},
        WorkedCase{"velocity 0 with option off stays a note on", {Entry(0, 0, 60, 0, 1, 61)}, 0, Msg(0x90, 0x3C, 0),
                   {"[CH01] note on 060 - 000"}, {Msg(0x91, 0x3D, 0)}, {"[CH02] note on 061 - 000"}},
        WorkedCase{"option 2 means off", {}, 2, Msg(0x90, 0x3C, 0),
                   {"[CH01] note on 060 - 000"}, {Msg(0x90, 0x3C, 0)}, {"[CH01] note on 060 - 000"}},
        WorkedCase{"velocity 0 does not match a note-on entry", {Entry(0, 0, 60, 0, 5, 5)}, 1, Msg(0x90, 0x3C, 0),
                   {"[CH01] note off 060 - 000"}, {Msg(0x80, 0x3C, 0)}, {"[CH01] note off 060 - 000"}},
        WorkedCase{"velocity 0 matches a note-off entry", {Entry(1, 0, 60, 1, 2, 61)}, 1, Msg(0x90, 0x3C, 0),
                   {"[CH01] note off 060 - 000"}, {Msg(0x82, 0x3D, 0)}, {"[CH03] note off 061 - 000"}},
        WorkedCase{"note on to program change keeps the velocity byte", {Entry(0, 0, 60, 2, 0, 7)}, 0,
                   Msg(0x90, 0x3C, 0x50), {"[CH01] note on 060 - 080"}, {Msg(0xC0, 0x07, 0x50)},
                   {"[CH01] channel msg 007 - 080"}},
        WorkedCase{"program change to note on", {Entry(2, 0, 5, 0, 0, 60)}, 0, Msg(0xC0, 0x05),
                   {"[CH01] channel msg 005 - 000"}, {Msg(0x90, 0x3C, 0)}, {"[CH01] note on 060 - 000"}},
        WorkedCase{"nop input never matches", {Entry(3, 0, 60, 0, 0, 1)}, 0, Msg(0x90, 0x3C, 0x64),
                   {"[CH01] note on 060 - 100"}, {Msg(0x90, 0x3C, 0x64)}, {"[CH01] note on 060 - 100"}},
        WorkedCase{"zero-filled entry maps note 0 of channel 1", {Entry(0, 0, 0, 0, 0, 0)}, 0, Msg(0x90, 0, 0x40),
                   {"[CH01] note on 000 - 064"}, {Msg(0x90, 0, 0x40)}, {"[CH01] note on 000 - 064"}},
        WorkedCase{"first of two equal entries wins", {Entry(0, 0, 60, 0, 1, 1), Entry(0, 0, 60, 0, 2, 2)}, 0,
                   Msg(0x90, 0x3C, 1), {"[CH01] note on 060 - 001"}, {Msg(0x91, 0x01, 1)},
                   {"[CH02] note on 001 - 001"}}),
    [](const auto& info) {
        std::string name = info.param.situation;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Engine, LongDataWritesBothListsAndSendsNothing) {
    EngineFixture f;
    RoutingEngine::MidiInProc(&f.engine, MIM_LONGDATA, 0);
    RoutingEngine::MidiInProc(&f.engine, 0x3C1, 0);  // open notification: nothing
    EXPECT_EQ(f.monitor.in, std::vector<std::string>{"Long Data"});
    EXPECT_EQ(f.monitor.out, std::vector<std::string>{"Long Data"});
    EXPECT_TRUE(f.output.sent.empty());
}

TEST(Engine, DeletingTheFirstOfTwoEqualEntriesLetsTheOtherApply) {
    EngineFixture f;
    const std::vector<AssignEntry> entries{Entry(0, 0, 60, 0, 1, 1), Entry(0, 0, 60, 0, 2, 2)};
    f.table.Replace(entries.data(), 2);
    f.table.DeleteAt(0);
    f.engine.OnShortMsg(Msg(0x90, 60, 9));
    EXPECT_EQ(f.output.sent, std::vector<uint32_t>{Msg(0x92, 2, 9)});
}

TEST(DelayedMessages, SupersedingNoteOffsSendOnlyTheLastAtItsTime) {
    EngineFixture f;
    f.table.Append(Entry(1, 0, 60, 1, 0, 60, 500));
    f.engine.OnShortMsg(Msg(0x80, 0x3C, 0x40));
    f.timers.AdvanceTo(200);
    f.engine.OnShortMsg(Msg(0x80, 0x3C, 0x20));
    EXPECT_EQ(f.monitor.in.size(), 2u);
    EXPECT_EQ(f.timers.killed.size(), 1u);
    f.timers.AdvanceTo(699);
    EXPECT_TRUE(f.output.sent.empty());
    f.timers.AdvanceTo(700);
    EXPECT_EQ(f.output.sent, std::vector<uint32_t>{Msg(0x80, 0x3C, 0x20)});
    EXPECT_EQ(f.monitor.out, std::vector<std::string>{"[CH01] note off 060 - 032"});
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);
}

// A delayed note off's cell holds only the id of a timer still pending: once
// the timer has fired, no later supersede can cancel some other timer that
// happens to get that id's slot.
TEST(DelayedMessages, AFiredNoteOffTimerLeavesItsCellEmpty) {
    EngineFixture f;
    f.table.Append(Entry(1, 0, 60, 1, 0, 60, 5));
    f.engine.OnShortMsg(Msg(0x80, 60, 1));
    ASSERT_NE(f.engine.NoteOffTimer(0, 60), 0u);
    f.timers.AdvanceTo(5);
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);

    // The delay ran out before the engine could note the timer's id.
    f.timers.fireBeforeStartReturns = true;
    f.engine.OnShortMsg(Msg(0x80, 60, 2));
    EXPECT_EQ(f.output.sent, (std::vector<uint32_t>{Msg(0x80, 60, 1), Msg(0x80, 60, 2)}));
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u) << "the cell holds the id of a timer that has fired";

    // So the next delayed note off cancels nothing.
    f.timers.fireBeforeStartReturns = false;
    f.engine.OnShortMsg(Msg(0x80, 60, 3));
    EXPECT_TRUE(f.timers.killed.empty());
    f.timers.AdvanceTo(100);
    EXPECT_EQ(f.output.sent.back(), Msg(0x80, 60, 3));
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);
}

// A note off scheduled while the one before it is being sent by its timer
// (too late to cancel it) takes the cell; the firing timer must not clear it
// behind its back, or the new one could no longer be superseded.
TEST(DelayedMessages, NoteOffScheduledWhileTheLastOneFiresCanStillBeSuperseded) {
    EngineFixture f;
    f.table.Append(Entry(1, 0, 60, 1, 0, 60, 100));
    f.engine.OnShortMsg(Msg(0x80, 60, 1));
    bool scheduled = false;
    f.output.onSend = [&](uint32_t packed) {
        if (packed != Msg(0x80, 60, 1) || scheduled) return;
        scheduled = true;
        f.engine.OnShortMsg(Msg(0x80, 60, 2));  // the input thread, at this moment
    };
    f.timers.AdvanceTo(100);
    ASSERT_TRUE(scheduled);
    EXPECT_NE(f.engine.NoteOffTimer(0, 60), 0u) << "the firing timer cleared the newer note off's cell";
    f.timers.AdvanceTo(150);
    f.engine.OnShortMsg(Msg(0x80, 60, 3));  // supersedes the second
    f.timers.AdvanceTo(1000);
    EXPECT_EQ(f.output.sent, (std::vector<uint32_t>{Msg(0x80, 60, 1), Msg(0x80, 60, 3)}));
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);
}

// The panic cancels every timer, then empties the note-off cells. The input
// thread can start a delayed note off between the two steps: its cell has to
// stay, or a later note off no longer supersedes it and both go out. The cell
// of a cancelled one is emptied, so nothing later kills by a stale id.
TEST(DelayedMessages, PanicEmptiesOnlyTheCellsOfCancelledNoteOffs) {
    EngineFixture f;
    f.table.Append(Entry(1, 0, 60, 1, 0, 60, 500));
    f.table.Append(Entry(1, 0, 61, 1, 0, 61, 500));
    f.engine.OnShortMsg(Msg(0x80, 60, 1));
    f.timers.CancelAll();
    f.engine.OnShortMsg(Msg(0x80, 61, 2));  // the input thread, between the two steps
    const TimerId startedBetween = f.engine.NoteOffTimer(0, 61);
    ASSERT_NE(startedBetween, 0u);
    f.engine.ForgetCancelledNoteOffTimers();
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);
    EXPECT_EQ(f.engine.NoteOffTimer(0, 61), startedBetween);

    f.timers.AdvanceTo(100);
    f.engine.OnShortMsg(Msg(0x80, 60, 3));
    f.engine.OnShortMsg(Msg(0x80, 61, 4));  // supersedes the one started between
    EXPECT_EQ(f.timers.killed, std::vector<TimerId>{startedBetween});
    f.timers.AdvanceTo(1000);
    EXPECT_EQ(f.output.sent, (std::vector<uint32_t>{Msg(0x80, 60, 3), Msg(0x80, 61, 4)}));
}

TEST(DelayedMessages, TwoDelayedNoteOnsAreBothSent) {
    EngineFixture f;
    f.table.Append(Entry(0, 0, 60, 0, 0, 60, 100));
    f.engine.OnShortMsg(Msg(0x90, 60, 1));
    f.engine.OnShortMsg(Msg(0x90, 60, 2));
    f.timers.AdvanceTo(100);
    EXPECT_EQ(f.output.sent, (std::vector<uint32_t>{Msg(0x90, 60, 1), Msg(0x90, 60, 2)}));
    EXPECT_TRUE(f.timers.killed.empty());
}

TEST(DelayedMessages, InLineAtOnceOutLineWhenSent) {
    EngineFixture f;
    f.table.Append(Entry(0, 0, 60, 0, 0, 60, 30000));
    f.engine.OnShortMsg(Msg(0x90, 60, 100));
    EXPECT_EQ(f.monitor.in.size(), 1u);
    EXPECT_TRUE(f.monitor.out.empty());
    f.timers.AdvanceTo(29999);
    EXPECT_TRUE(f.output.sent.empty());
    f.timers.AdvanceTo(30000);
    EXPECT_EQ(f.monitor.out, std::vector<std::string>{"[CH01] note on 060 - 100"});
}

TEST(DelayedMessages, NoTimerMeansDroppedSilently) {
    EngineFixture f;
    f.table.Append(Entry(1, 0, 60, 1, 0, 60, 10));
    f.timers.failStarts = true;
    f.engine.OnShortMsg(Msg(0x80, 60, 0));
    EXPECT_TRUE(f.output.sent.empty());
    EXPECT_TRUE(f.monitor.out.empty());
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);
}

TEST(DelayedMessages, SimulatorNoteOffClearsTheCellButDoesNotCancel) {
    EngineFixture f;
    f.table.Append(Entry(1, 0, 60, 1, 0, 60, 500));
    f.engine.OnShortMsg(Msg(0x80, 60, 1));  // pending A at 500
    f.engine.SendAndLog(Msg(0x80, 60, 2));  // from the simulator: sent at once
    EXPECT_EQ(f.engine.NoteOffTimer(0, 60), 0u);
    f.timers.AdvanceTo(100);
    f.engine.OnShortMsg(Msg(0x80, 60, 3));  // pending B at 600, no longer cancels A
    EXPECT_TRUE(f.timers.killed.empty());
    f.timers.AdvanceTo(600);
    EXPECT_EQ(f.output.sent, (std::vector<uint32_t>{Msg(0x80, 60, 2), Msg(0x80, 60, 1), Msg(0x80, 60, 3)}));
}

// A message the output did not take keeps its OUT line, and a line right
// under it says it was not sent: on every path that sends.
TEST(SendAndLog, AMessageTheOutputRefusedIsShownAsUnsentWhereItHappened) {
    EngineFixture f;
    f.table.Append(Entry(0, 0, 60, 0, 1, 61));
    f.table.Append(Entry(0, 0, 62, 1, 0, 62, 10));
    f.output.refuse = true;
    f.engine.OnShortMsg(Msg(0x90, 60, 100));  // mapped, at once
    f.engine.OnShortMsg(Msg(0x90, 64, 100));  // passed through
    f.engine.OnShortMsg(Msg(0xF8));           // system
    f.engine.SendAndLog(Msg(0xB0, 7, 1));     // from the simulator
    f.engine.OnShortMsg(Msg(0x90, 62, 5));    // delayed
    f.timers.AdvanceTo(10);
    f.output.refuse = false;
    f.engine.OnShortMsg(Msg(0x90, 65, 100));  // taken: no such line
    EXPECT_EQ(f.monitor.out, (std::vector<std::string>{"[CH02] note on 061 - 100", "Unsent 1",
                                                       "[CH01] note on 064 - 100", "Unsent 1", "System Msg", "Unsent 1",
                                                       "[CH01] channel msg 007 - 001", "Unsent 1",
                                                       "[CH01] note off 062 - 005", "Unsent 1",
                                                       "[CH01] note on 065 - 100"}));
}

TEST(SendAndLog, SystemStatusFromSimulatorShownAsChannelMsg) {
    EngineFixture f;
    f.engine.SendAndLog(Msg(0xF8, 0x3C, 0x00));
    EXPECT_EQ(f.monitor.out, std::vector<std::string>{"[CH09] channel msg 060 - 000"});
    EXPECT_TRUE(f.monitor.in.empty());
}

TEST(SendAndLog, NoteOffAboveByteRangeTouchesNoCell) {
    EngineFixture f;
    f.table.Append(Entry(1, 15, 127, 1, 15, 127, 50));
    f.engine.OnShortMsg(Msg(0x8F, 127, 0));
    const TimerId pending = f.engine.NoteOffTimer(15, 127);
    ASSERT_NE(pending, 0u);
    f.engine.SendAndLog(Msg(0x8F, 0xFF, 0x10));
    EXPECT_EQ(f.output.sent.back(), Msg(0x8F, 0xFF, 0x10));
    EXPECT_EQ(f.monitor.out.back(), "[CH16] note off 255 - 016");
    EXPECT_EQ(f.engine.NoteOffTimer(15, 127), pending);
}

// Values only a damaged file can hold: such an entry never matches and
// nothing reads or writes outside the tables (the sanitizer builds check the
// second half).
TEST(DamagedValues, OutOfRangeEntriesNeverMatch) {
    const std::vector<AssignEntry> damaged{
        Entry(7, 0, 60, 0, 0, 1),  Entry(-1, 0, 60, 0, 0, 1),  Entry(0, 99, 60, 0, 0, 1),
        Entry(0, 0, 300, 0, 0, 1), Entry(0, 0, 60, 7, 0, 1),   Entry(0, 0, 60, -1, 0, 1),
        Entry(0, 0, 60, 0, 99, 1), Entry(0, 0, 60, 0, 0, 300), Entry(0, 0, 60, 1, 0, 60, -5),
        Entry(0, 0, 60, 1, 0, 60, 1000000000), Entry(0, -1, 60, 0, 0, 1), Entry(0, 0, -60, 0, 0, 1),
    };
    for (const AssignEntry& e : damaged) {
        EngineFixture f;
        f.table.Replace(&e, 1);
        f.engine.OnShortMsg(Msg(0x90, 60, 100));
        EXPECT_EQ(f.output.sent, std::vector<uint32_t>{Msg(0x90, 60, 100)}) << e.inType << ' ' << e.delay;
        EXPECT_TRUE(f.timers.pending.empty());
    }
}

TEST(DamagedValues, CountOutsideTheTableIsBounded) {
    for (int32_t count : {-5, 1000, INT32_MIN, INT32_MAX}) {
        EngineFixture f;
        f.record.assign[255] = Entry(0, 0, 60, 0, 5, 5);
        f.record.assignCount = count;
        f.table.Publish();
        f.engine.OnShortMsg(Msg(0x90, 60, 1));
        const uint32_t expected = count > 0 ? Msg(0x95, 5, 1) : Msg(0x90, 60, 1);
        EXPECT_EQ(f.output.sent, std::vector<uint32_t>{expected}) << count;
        EXPECT_EQ(f.table.Count(), count > 0 ? 256 : 0);
    }
}

TEST(DamagedValues, EditingAnOverfullCountStaysInside) {
    EngineFixture f;
    f.record.assignCount = 1000;
    f.table.Publish();
    EXPECT_FALSE(f.table.Append(Entry(0, 0, 0, 0, 0, 0)));
    f.table.DeleteAt(255);
    EXPECT_EQ(f.record.assignCount, 255);
    f.table.DeleteAt(1000);
    f.table.DeleteAt(-1);
    EXPECT_EQ(f.record.assignCount, 255);
}

TEST(AssignTableEdits, FullTableAcceptsNoMoreAndBlocksAreAllOrNothing) {
    EngineFixture f;
    std::vector<AssignEntry> block(200, Entry(0, 0, 1, 0, 0, 2));
    EXPECT_TRUE(f.table.AppendBlock(block.data(), 200));
    EXPECT_FALSE(f.table.AppendBlock(block.data(), 57));
    EXPECT_EQ(f.table.Count(), 200);
    EXPECT_TRUE(f.table.AppendBlock(block.data(), 56));
    EXPECT_FALSE(f.table.Append(block[0]));
    EXPECT_EQ(f.record.assignCount, 256);
}

TEST(AssignTableEdits, ClearKeepsFreeEntriesAndEveryEditAppliesToTheNextMessage) {
    EngineFixture f;
    f.table.Append(Entry(0, 0, 60, 0, 0, 61));
    f.engine.OnShortMsg(Msg(0x90, 60, 1));
    f.table.Clear();
    f.engine.OnShortMsg(Msg(0x90, 60, 1));
    f.table.SetVel0AsNoteOff(1);
    f.engine.OnShortMsg(Msg(0x90, 60, 0));
    EXPECT_EQ(f.output.sent, (std::vector<uint32_t>{Msg(0x90, 61, 1), Msg(0x90, 60, 1), Msg(0x80, 60, 0)}));
    EXPECT_EQ(f.record.assign[0].outValue, 61);  // free entries keep their content
}

TEST(FormatShortMsgTest, Lines) {
    struct Case {
        uint8_t s, d1, d2;
        const char* line;
    } cases[] = {
        {0x90, 60, 100, "[CH01] note on 060 - 100"},
        {0x8F, 255, 255, "[CH16] note off 255 - 255"},
        {0xE5, 0, 64, "[CH06] channel msg 000 - 064"},
        {0xFF, 1, 2, "[CH16] channel msg 001 - 002"},
    };
    for (const Case& c : cases) {
        char buf[kMonitorLineSize];
        FormatShortMsg(c.s, c.d1, c.d2, buf, sizeof buf);
        EXPECT_STREQ(buf, c.line);
    }
    char buf[kMonitorLineSize];
    EXPECT_EQ(FormatShortMsg(0x80, 255, 255, buf, sizeof buf), 25);
    EXPECT_EQ(FormatShortMsg(0xB0, 255, 255, buf, sizeof buf), 28);  // the longest line
}

}  // namespace
}  // namespace kv::test
