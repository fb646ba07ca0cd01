// SPDX-License-Identifier: GPL-3.0-or-later
// Labels for devices listed by name only (WinMM), where two devices may have
// the same name: unique labels, kept while nothing is ambiguous, never handed
// from a device that went to its twin; and what PortChoice then does with
// them.

#include <gtest/gtest.h>

#include "midi/PortChoice.h"
#include "midi/TwinNames.h"

namespace kv {
namespace {

using Labels = std::vector<std::string>;
using Action = PortChoice::Action;

// A run of lists given to one TwinNames, each with the labels it must give.
struct Step {
    Labels raw;
    std::vector<TwinNames::Pin> pinned;
    Labels expected;
};

void RunSteps(const char* what, const std::vector<Step>& steps) {
    TwinNames names;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(names.Label(steps[i].raw, steps[i].pinned), steps[i].expected) << what << ", step " << i;
}

TEST(TwinNames, LabelsAcrossChangingLists) {
    RunSteps("names without twins stay as they are", {
        {{"Keys", "Synth", "鍵盤"}, {}, {"Keys", "Synth", "鍵盤"}},
        {{"Synth", "鍵盤"}, {}, {"Synth", "鍵盤"}},
    });
    RunSteps("twins are numbered in the system's order", {
        {{"USB MIDI", "Keys", "USB MIDI", "USB MIDI"}, {}, {"USB MIDI", "Keys", "USB MIDI #2", "USB MIDI #3"}},
    });
    RunSteps("the same count keeps each label in order, other devices moving around them", {
        {{"A", "X", "X"}, {}, {"A", "X", "X #2"}},
        {{"X", "X"}, {}, {"X", "X #2"}},
        {{"X", "B", "X"}, {}, {"X", "B", "X #2"}},
    });
    RunSteps("a twin gone: the one left cannot be told, so it gets a label never used", {
        {{"X", "X"}, {}, {"X", "X #2"}},
        {{"X"}, {}, {"X #3"}},
        {{"X"}, {}, {"X #3"}},
        {{"X", "X"}, {}, {"X #4", "X #5"}},
    });
    RunSteps("an open device pinned where it is keeps its label, the newcomer a new one", {
        {{"X"}, {}, {"X"}},
        {{"X", "X"}, {{0, "X"}}, {"X", "X #2"}},
        {{"X", "X"}, {{1, "X"}}, {"X #2", "X"}},
        {{"X"}, {{0, "X #2"}}, {"X #2"}},
    });
    RunSteps("a name gone entirely starts again plainly", {
        {{"X", "X"}, {}, {"X", "X #2"}},
        {{}, {}, {}},
        {{"X"}, {}, {"X"}},
    });
    RunSteps("a number never lands on a device named like it", {
        {{"X", "X #2", "X"}, {}, {"X", "X #2", "X #3"}},
    });
    RunSteps("a name that looks numbered is numbered like any other", {
        {{"X #2", "X #2"}, {}, {"X #2", "X #2 #2"}},
    });
}

TEST(TwinNames, LabelsAreAlwaysUnique) {
    // Every mix of a few names, twins and names that look numbered, over a
    // sequence of lists: labels never repeat within a list.
    const Labels pool = {"X", "X", "X #2", "Y", "X #3", "Y"};
    TwinNames names;
    for (unsigned mask = 0; mask < (1u << pool.size()); ++mask) {
        Labels raw;
        for (size_t i = 0; i < pool.size(); ++i)
            if (mask & (1u << i)) raw.push_back(pool[i]);
        const Labels labels = names.Label(raw);
        ASSERT_EQ(labels.size(), raw.size());
        for (size_t i = 0; i < labels.size(); ++i)
            for (size_t j = i + 1; j < labels.size(); ++j) EXPECT_NE(labels[i], labels[j]) << "mask " << mask;
    }
}

// The chosen device through PortChoice, with the labels TwinNames gives.
class TwinChoice : public ::testing::Test {
protected:
    std::vector<PortId> List(const Labels& raw, const std::vector<TwinNames::Pin>& pinned = {}) {
        std::vector<PortId> ports;
        for (const std::string& label : m_names.Label(raw, pinned)) ports.push_back({kMidiApiWinMm, label});
        return ports;
    }
    TwinNames m_names;
    PortChoice m_choice{false};
};

TEST_F(TwinChoice, TheTwinLeftIsNotTakenForTheChosenOneThatWent) {
    m_choice.Start(List({"X", "X"}), StoredPort{0, {kMidiApiWinMm, "X"}}, 0);
    ASSERT_EQ(m_choice.Selected(), 0);
    m_choice.SetOpen(true);
    // The chosen one went (it cannot be pinned): the one left is a twin.
    EXPECT_EQ(m_choice.Update(List({"X"})), Action::Close);
    m_choice.SetOpen(false);
    EXPECT_TRUE(m_choice.Missing());
    EXPECT_EQ(m_choice.Update(List({"X"})), Action::None);
    // Gone entirely and back: a device that comes after is taken, as on ALSA.
    EXPECT_EQ(m_choice.Update(List({})), Action::None);
    EXPECT_EQ(m_choice.Update(List({"X"})), Action::Open);
    EXPECT_EQ(m_choice.Chosen().name, "X");
}

TEST_F(TwinChoice, TheChosenOneStaysWhenItsTwinComesOrGoes) {
    m_choice.Start(List({"X"}), StoredPort{0, {kMidiApiWinMm, "X"}}, 0);
    m_choice.SetOpen(true);
    EXPECT_EQ(m_choice.Update(List({"X", "X"}, {{0, "X"}})), Action::None);
    EXPECT_EQ(m_choice.Update(List({"X"}, {{0, "X"}})), Action::None);
    EXPECT_FALSE(m_choice.Missing());
    EXPECT_EQ(m_choice.Chosen().name, "X");
}

TEST_F(TwinChoice, ASecondTwinStoredIsTheSecondAtTheNextStart) {
    m_choice.Start(List({"X", "Y", "X"}), StoredPort{2, {kMidiApiWinMm, "X #2"}}, 2);
    EXPECT_EQ(m_choice.Selected(), 2);
    EXPECT_EQ(m_choice.Chosen().name, "X #2");
}

}  // namespace
}  // namespace kv
