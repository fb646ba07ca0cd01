// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: a peer plays at a steady rate (one batch every 10 ms) messages that
// the table maps at once, delays, passes through or swallows, while the
// mapping editor adds and deletes entries and the whole table is replaced by
// itself now and then. Every message that should go out goes out exactly
// once, in order per kind; both monitor lists get every line; and the
// program's heap stays flat apart from the monitor lines.
//
// Runs 25 s by default; KV_SOAK_SECONDS=600 gives the long form.

#include <gtest/gtest.h>
#include <malloc.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "CountingSink.h"
#include "JackTest.h"
#include "ProgramHarness.h"
#include "editor/CAssignDlg.h"
#include "monitor/MonitorListModel.h"

namespace kv::test {
namespace {

constexpr auto kBatchInterval = std::chrono::milliseconds(10);
constexpr int kInPerBatch = 8;   // messages the peer plays per batch
constexpr int kOutPerBatch = 7;  // of them sent on (the swallowed one is not)

int SoakSeconds() {
    const char* value = std::getenv("KV_SOAK_SECONDS");
    const int seconds = value != nullptr ? std::atoi(value) : 25;
    return seconds < 5 ? 5 : seconds;
}

// 176 entries: program changes 0-63 of channel 1 move to channel 2 at once;
// note ons 0-63 of channel 4 go to channel 5 25 ms late; note offs 0-31 of
// channel 6 go to channel 7 40 ms late; note ons 0-15 of channel 10 vanish.
SetupData SoakTable() {
    SetupData record{};
    int i = 0;
    for (int v = 0; v < 64; ++v) record.assign[i++] = Entry(kProgramChange, 0, v, kProgramChange, 1, v, 0);
    for (int n = 0; n < 64; ++n) record.assign[i++] = Entry(kNoteOn, 3, n, kNoteOn, 4, n, 25);
    for (int n = 0; n < 32; ++n) record.assign[i++] = Entry(kNoteOff, 5, n, kNoteOff, 6, n, 40);
    for (int n = 0; n < 16; ++n) record.assign[i++] = Entry(kNoteOn, 9, n, kNop, 0, 0, 0);
    record.assignCount = i;
    return record;
}

using Outgoing = JackPeer::Outgoing;

uint8_t B(uint32_t v) { return static_cast<uint8_t>(v); }

// Batch i; data bytes carry i so that loss, doubling and reordering show.
std::vector<Outgoing> Batch(uint32_t i) {
    return {
        {{0xB7, B(i & 0x7F), B((i >> 7) & 0x7F)}, 0},  // controller, passes through
        {{0xC0, B(i % 64)}, 16},                        // mapped at once
        {{0x93, B(i % 64), B(1 + i % 127)}, 32},        // delayed note on
        {{0x85, B(i % 32), B(i % 128)}, 48},            // delayed note off
        {{0x99, B(i % 16), 100}, 64},                   // swallowed
        {{0x98, B(i % 128), B(1 + (i / 128) % 127)}, 80},  // note on, passes through
        {{0x88, B(i % 128), 0}, 96},                    // its note off
        {{0xF8}, 112},                                  // timing clock
    };
}

uint32_t Pack(const std::vector<uint8_t>& bytes) {
    uint32_t packed = 0;
    for (size_t b = 0; b < bytes.size(); ++b) packed |= static_cast<uint32_t>(bytes[b]) << (8 * b);
    return packed;
}

// What the synth must receive of batch i, by kind.
struct Expected {
    std::vector<uint32_t> controller, program, delayedOn, delayedOff, notes;
    size_t clocks = 0;
};

Expected ExpectedFor(uint32_t batches) {
    Expected e;
    for (uint32_t i = 0; i < batches; ++i) {
        const auto b = Batch(i);
        e.controller.push_back(Pack(b[0].bytes));
        e.program.push_back(0xC1 | (i % 64) << 8);
        e.delayedOn.push_back((Pack(b[2].bytes) & ~0xFFu) | 0x94);
        e.delayedOff.push_back((Pack(b[3].bytes) & ~0xFFu) | 0x86);
        e.notes.push_back(Pack(b[5].bytes));
        e.notes.push_back(Pack(b[6].bytes));
        ++e.clocks;
    }
    return e;
}

Expected Sorted(const std::vector<uint32_t>& received, std::vector<uint32_t>* unexpected) {
    Expected r;
    for (uint32_t m : received) {
        switch (m & 0xFF) {
            case 0xB7: r.controller.push_back(m); break;
            case 0xC1: r.program.push_back(m); break;
            case 0x94: r.delayedOn.push_back(m); break;
            case 0x86: r.delayedOff.push_back(m); break;
            case 0x98:
            case 0x88: r.notes.push_back(m); break;
            case 0xF8: ++r.clocks; break;
            default: unexpected->push_back(m);
        }
    }
    return r;
}

// First difference of two sequences, for the failure message.
std::string Compare(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    if (got == want) return {};
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    char text[160];
    std::snprintf(text, sizeof text, "%zu received, %zu expected; first difference at %zu: got %06X, expected %06X",
                  got.size(), want.size(), i, i < got.size() ? got[i] : 0u, i < want.size() ? want[i] : 0u);
    return text;
}

// Heap that may come and go without a fault: the allocator keeps a cache of
// freed blocks per thread, which fills up over time.
constexpr long long kHeapSlack = 1536 * 1024;

// Every IN and OUT line of the batches from first to last (exclusive) is in
// the lists, and no more.
bool LinesFor(const CKorvantaDlg& dlg, uint32_t last, uint32_t first) {
    const auto n = static_cast<int>(last - first);
    return dlg.m_inModel->Count() == n * kInPerBatch && dlg.m_outModel->Count() == n * kOutPerBatch;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class Soak : public JackTest {};

TEST_F(Soak, SteadyTrafficWhileTheTableIsEdited) {
    const int seconds = SoakSeconds();
    const auto maxBatches = static_cast<size_t>(seconds) * 1000 / kBatchInterval.count() + 100;
    JackPeer keys("kvsoakkeys");
    CountingSink synth("kvsoaksynth", maxBatches * kOutPerBatch + 1000);
    ASSERT_TRUE(keys.Ok() && synth.Ok());

    TempFolder folder;
    const SetupData table = SoakTable();
    auto dlg = StartWindow(folder.Path(), table, keys.OutPort(), synth.InPort());
    ASSERT_TRUE(Boxes::Texts().empty()) << Boxes::Texts().front();
    dlg->show();

    // The mapping editor, open beside the main window as a user keeps it.
    CAssignDlg* editor = nullptr;
    {
        auto* opened = new CAssignDlg(dlg->Table(), dlg.get());
        opened->setAttribute(Qt::WA_DeleteOnClose);
        opened->show();
        editor = opened;
    }
    auto combo = [editor](const char* name) { return editor->findChild<QComboBox*>(QString::fromLatin1(name)); };
    auto* list = editor->findChild<QListWidget*>(QStringLiteral("m_assignList"));
    auto* add = editor->findChild<QPushButton*>(QStringLiteral("addButton"));
    auto* remove = editor->findChild<QPushButton*>(QStringLiteral("deleteButton"));
    ASSERT_TRUE(list && add && remove && combo("m_inTypeCombo") && combo("m_outChannelCombo"));

    // The player, paced by the clock so that the rate stays steady. It can
    // be held once, so that the monitor lists can be emptied at a moment when
    // no line is on its way.
    std::atomic<bool> stop{false}, hold{false}, holding{false};
    std::atomic<uint32_t> batches{0};
    std::atomic<int> failedSends{0};
    std::thread player([&] {
        auto next = std::chrono::steady_clock::now();
        for (uint32_t i = 0; !stop && i < maxBatches; ++i) {
            while (hold && !stop) {
                holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                next = std::chrono::steady_clock::now();
            }
            holding = false;
            std::this_thread::sleep_until(next);
            next += kBatchInterval;
            if (!keys.Send(Batch(i), std::chrono::seconds(2))) {
                ++failedSends;
                break;
            }
            batches = i + 1;
        }
    });

    // Edits that leave the routing of the traffic as it is: an entry that a
    // message also matches but that comes after the one it uses, added and
    // deleted again; an entry for a channel nobody plays; the whole table
    // replaced by itself, as loading the same mapping file does.
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    const auto warmUp = begin + std::chrono::seconds(seconds / 5 < 3 ? 3 : seconds / 5);
    size_t heapAtWarmUp = 0;
    uint32_t batchesAtWarmUp = 0;
    int edits = 0;
    uint32_t step = 0;
    while (std::chrono::steady_clock::now() < end && failedSends == 0) {
        WaitFor([] { return false; }, 50);
        switch (step++ % 4) {
            case 0:  // program change v again, to channel 13: never used
                combo("m_inTypeCombo")->setCurrentIndex(kProgramChange);
                combo("m_inChannelCombo")->setCurrentIndex(0);
                combo("m_inValueCombo")->setCurrentIndex(static_cast<int>(step % 64));
                combo("m_outTypeCombo")->setCurrentIndex(kProgramChange);
                combo("m_outChannelCombo")->setCurrentIndex(12);
                combo("m_outValueCombo")->setCurrentIndex(static_cast<int>(step % 64));
                add->click();
                break;
            case 2:  // a delayed note on of channel 16
                combo("m_inTypeCombo")->setCurrentIndex(kNoteOn);
                combo("m_inChannelCombo")->setCurrentIndex(15);
                combo("m_outTypeCombo")->setCurrentIndex(kNoteOn);
                combo("m_outChannelCombo")->setCurrentIndex(15);
                add->click();
                break;
            default:  // delete the entry just added
                list->setCurrentRow(list->count() - 1);
                remove->click();
                break;
        }
        ++edits;
        if (step % 40 == 0) dlg->Table().Replace(table.assign, table.assignCount);
        if (heapAtWarmUp == 0 && std::chrono::steady_clock::now() >= warmUp) {
            // Hold the player, let the delayed messages fall due, check that
            // every line so far is in the lists, empty them, and take the heap
            // as it is without monitor lines.
            hold = true;
            WaitFor([&] { return holding.load() || failedSends > 0; });
            batchesAtWarmUp = batches;
            WaitFor([] { return false; }, 200);
            EXPECT_TRUE(WaitFor([&] { return LinesFor(*dlg, batchesAtWarmUp, 0); }))
                << "monitor lines missing before the warm-up";
            dlg->m_clearButton->click();
            WaitFor([] { return false; }, 100);
            heapAtWarmUp = HeapInUse();
            hold = false;
        }
    }
    if (step % 2 == 1) {  // the last edit added an entry: delete it
        list->setCurrentRow(list->count() - 1);
        remove->click();
    }
    stop = true;
    player.join();
    ASSERT_EQ(failedSends.load(), 0) << "the peer could not play";
    const uint32_t played = batches.load();

    // The delayed messages fall due; then every line reaches the lists.
    WaitFor([] { return false; }, 300);
    keys.WaitCycles(4);
    EXPECT_TRUE(WaitFor([&] { return LinesFor(*dlg, played, batchesAtWarmUp); }))
        << "monitor lines: " << dlg->m_inModel->Count() << " IN, " << dlg->m_outModel->Count() << " OUT for "
        << played - batchesAtWarmUp << " batches";
    const int lines = dlg->m_inModel->Count() + dlg->m_outModel->Count();
    dlg->m_clearButton->click();
    WaitFor([] { return false; }, 100);
    const size_t heapAtEnd = HeapInUse();

    EXPECT_TRUE(Boxes::Texts().empty()) << Boxes::Texts().front();
    EXPECT_EQ(dlg->Table().Count(), table.assignCount) << "the edits did not leave the table as it was";
    EXPECT_EQ(std::memcmp(dlg->Table().Record().assign, table.assign, sizeof(AssignEntry) * 176), 0);

    EXPECT_EQ(synth.Overflow(), 0u);
    std::vector<uint32_t> unexpected;
    const Expected got = Sorted(synth.Messages(), &unexpected);
    const Expected want = ExpectedFor(played);
    EXPECT_EQ(Compare(got.controller, want.controller), "") << "controllers (passed through)";
    EXPECT_EQ(Compare(got.program, want.program), "") << "program changes (mapped at once)";
    EXPECT_EQ(Compare(got.delayedOn, want.delayedOn), "") << "note ons (mapped, delayed)";
    EXPECT_EQ(Compare(got.delayedOff, want.delayedOff), "") << "note offs (mapped, delayed)";
    EXPECT_EQ(Compare(got.notes, want.notes), "") << "notes (passed through)";
    EXPECT_EQ(got.clocks, want.clocks) << "timing clock";
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " messages nobody should have received, first "
                                    << std::hex << unexpected.front();

    // With the lists emptied at both points, what is left must stay flat:
    // only the allocator's per-thread caches and the like may differ.
    const long long growth = static_cast<long long>(heapAtEnd) - static_cast<long long>(heapAtWarmUp);
    std::printf("soak: %d s, %u batches, %u messages in, %d edits, %d monitor lines after the warm-up; heap in use "
                "%zu -> %zu bytes (%+lld); resident %zu bytes\n",
                seconds, played, played * kInPerBatch, edits, lines, heapAtWarmUp, heapAtEnd, growth, ResidentBytes());
    EXPECT_LE(growth, kHeapSlack) << "the heap grew while the program ran";

    // The delayed note ons were never followed by note offs from the player:
    // ending the program turns every one of them off.
    editor->close();
    {
        HangGuard guard("ending the program after the soak", std::chrono::seconds(20));
        dlg->done(QDialog::Accepted);
    }
    keys.WaitCycles(4);
    std::vector<JackPeerEvent> events;
    for (uint32_t m : synth.Messages()) {
        JackPeerEvent e;
        e.bytes = {B(m), B(m >> 8), B(m >> 16)};
        events.push_back(e);
    }
    const std::vector<int> left = SoundingNotes(events);
    EXPECT_TRUE(left.empty()) << "notes left sounding after the end: " << DescribeNotes(left);
    EXPECT_EQ(synth.Overflow(), 0u);
}

}  // namespace
}  // namespace kv::test
