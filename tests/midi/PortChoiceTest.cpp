// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing ports by name while the lists change, for both backends, without
// any MIDI system: start-up from the stored name or the record index, the
// entry of a missing port, picks, and when to open and close.

#include <gtest/gtest.h>

#include "midi/PortChoice.h"

namespace kv {
namespace {

using Action = PortChoice::Action;
using Kind = PortChoice::Kind;
using Labels = std::vector<std::string>;

PortId Jack(const std::string& name) { return {kMidiApiJack, name}; }
PortId Alsa(const std::string& name) { return {kMidiApiAlsa, name}; }
const std::string kSim = PortChoice::kSimulatorLabel;
std::string Missing(const std::string& name) { return PortChoice::NotConnectedLabel(name); }

TEST(PortNames, AlsaNumbersAreLeftOutOnlyWhereTheyStand) {
    struct Case {
        const char* name;
        const char* stable;
    };
    const Case cases[] = {
        {"USB MIDI:USB MIDI MIDI 1 20:0", "USB MIDI:USB MIDI MIDI 1"},
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"a:b 128:12", "a:b"},
        {"a:b", "a:b"},
        {"a:b 20:", "a:b 20:"},
        {"a:b :0", "a:b :0"},
        {"a:b20:0", "a:b20:0"},
        {" 20:0", ""},
        {"20:0", "20:0"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AlsaStableName(c.name), c.stable) << c.name;
}

TEST(PortNames, MatchingPerBackend) {
    struct Case {
        PortId stored;
        PortId listed;
        bool same;
    };
    const Case cases[] = {
        {Jack("synth:in"), Jack("synth:in"), true},
        // JACK renames a second client of the same name: another program.
        {Jack("synth:in"), Jack("synth-01:in"), false},
        {Jack("synth-01:in"), Jack("synth:in"), false},
        {Jack("synth:in 20:0"), Jack("synth:in 24:0"), false},
        // ALSA numbers change when a device is plugged in again.
        {Alsa("Keys:Keys MIDI 1 20:0"), Alsa("Keys:Keys MIDI 1 24:0"), true},
        {Alsa("Keys:Keys MIDI 1 20:0"), Alsa("Keys:Keys MIDI 2 20:1"), false},
        {Alsa("synth:in"), Jack("synth:in"), false},
        {Jack("synth:in"), Alsa("synth:in"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(SamePort(c.stored, c.listed), c.same) << c.stored.name << " / " << c.listed.name;
}

TEST(PortNames, LoopsAreOnePortOnBothSidesOrTheTwoSidesOfOneJackDevice) {
    struct Case {
        PortId source;
        PortId destination;
        bool loop;
    };
    const Case cases[] = {
        {Alsa("Midi Through:Midi Through Port-0 14:0"), Alsa("Midi Through:Midi Through Port-0 14:0"), true},
        {Alsa("Midi Through:Midi Through Port-0 14:0"), Alsa("Synth:Synth MIDI 1 20:0"), false},
        // Two devices of one kind are two devices.
        {Alsa("Synth:Synth MIDI 1 20:0"), Alsa("Synth:Synth MIDI 1 24:0"), false},
        {Jack("Midi-Bridge:Midi Through Port-0 (capture)"), Jack("Midi-Bridge:Midi Through Port-0 (playback)"), true},
        {Jack("a2j:Midi Through [14] (capture): Midi Through Port-0"),
         Jack("a2j:Midi Through [14] (playback): Midi Through Port-0"), true},
        {Jack("Midi-Bridge:Keys (capture)"), Jack("Midi-Bridge:Midi Through Port-0 (playback)"), false},
        {Jack("system:midi_capture_1"), Jack("system:midi_playback_1"), false},
        {Jack("synth:out"), Jack("synth:in"), false},
        {Jack("x:p"), Alsa("x:p"), false},
        // PipeWire's bridge ports are the ALSA ports they stand for, either way round.
        {Jack("Midi-Bridge:Midi Through Port-0 (capture)"), Alsa("Midi Through:Midi Through Port-0 14:0"), true},
        {Alsa("Midi Through:Midi Through Port-0 14:0"), Jack("Midi-Bridge:Midi Through Port-0 (playback)"), true},
        {Jack("Midi-Bridge:Midi Through Port-0 (capture)"), Alsa("Synth:Synth MIDI 1 20:0"), false},
        {Jack("Midi-Bridge:Keys (capture)"), Alsa("Midi Through:Midi Through Port-0 14:0"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormsLoop(c.source, c.destination), c.loop) << c.source.name << " -> " << c.destination.name;
}

// How PipeWire's bridge names the ALSA ports it carries: the client's name and
// the port's, less the client's name at its start; letters, digits and
// " /_:()[]" kept, '-' for the rest; where set, "[client:port] " in front.
TEST(PortNames, BridgePortsStandForTheAlsaPortsTheyCarry) {
    struct Case {
        std::string jack;
        std::string alsa;
        bool source;
        bool bridged;
    };
    const Case cases[] = {
        {"Midi-Bridge:Midi Through Port-0 (capture)", "Midi Through:Midi Through Port-0 14:0", true, true},
        {"Midi-Bridge:Midi Through Port-0 (playback)", "Midi Through:Midi Through Port-0 14:0", false, true},
        // The side must fit: a playback port never reads from the device.
        {"Midi-Bridge:Midi Through Port-0 (playback)", "Midi Through:Midi Through Port-0 14:0", true, false},
        {"Midi-Bridge:Midi Through Port-0 (capture)", "Midi Through:Midi Through Port-0 14:0", false, false},
        // A port name that does not start with the client's follows it whole.
        {"Midi-Bridge:Virtual Raw MIDI 1-0VirMIDI 1-0 (capture)", "Virtual Raw MIDI 1-0:VirMIDI 1-0 20:0", true, true},
        {"Midi-Bridge:Virtual Raw MIDI 1-0VirMIDI 1-0 (capture)", "Virtual Raw MIDI 1-1:VirMIDI 1-1 21:0", true, false},
        {"Midi-Bridge:Keys-2 MIDI 1 (capture)", "Keys+2:Keys+2 MIDI 1 24:0", true, true},
        {"Midi-Bridge:[14:0] Midi Through Port-0 (capture)", "Midi Through:Midi Through Port-0 14:0", true, true},
        {"Midi-Bridge:[20:0] Midi Through Port-0 (capture)", "Midi Through:Midi Through Port-0 14:0", true, false},
        {"Midi-Bridge:A:B Port (capture)", "A:B:A:B Port 30:0", true, true},  // a ':' in the client's name
        {"Midi-Bridge:Midi Through Port-0", "Midi Through:Midi Through Port-0 14:0", true, false},
        {"Other:Midi Through Port-0 (capture)", "Midi Through:Midi Through Port-0 14:0", true, false},
        {"Midi-Bridge: (capture)", "x", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BridgesAlsaPort(c.jack, c.alsa, c.source), c.bridged) << c.jack << " / " << c.alsa;
}

// The first run on PipeWire's JACK: ALSA's ports first, then JACK's with the
// bridge's among them. The output is ALSA's "Midi Through"; the input is the
// first port that is not that port under either name.
TEST(PortNames, FirstInputWithoutLoopPassesOverTheBridgedThroughPort) {
    const PortId through = Alsa("Midi Through:Midi Through Port-0 14:0");
    const std::vector<PortId> inputs = {through, Jack("Midi-Bridge:Midi Through Port-0 (capture)"),
                                        Jack("Midi-Bridge:Keys MIDI 1 (capture)"), Jack("synth:out")};
    EXPECT_EQ(FirstInputWithoutLoop(inputs, through), 2);
    EXPECT_EQ(FirstInputWithoutLoop(inputs, Jack("Midi-Bridge:Midi Through Port-0 (playback)")), 2);
    EXPECT_EQ(FirstInputWithoutLoop(inputs, Jack("synth:in")), 0);
    EXPECT_EQ(FirstInputWithoutLoop({through, Jack("Midi-Bridge:Midi Through Port-0 (capture)")}, through), -1);
    EXPECT_EQ(FirstInputWithoutLoop({}, through), -1);
}

TEST(PortNames, ExactNameWinsOverAnAlsaNamesake) {
    const std::vector<PortId> ports = {Alsa("Keys:Keys MIDI 1 24:0"), Alsa("Keys:Keys MIDI 1 20:0")};
    EXPECT_EQ(FindPort(ports, Alsa("Keys:Keys MIDI 1 20:0")), 1);
    EXPECT_EQ(FindPort(ports, Alsa("Keys:Keys MIDI 1 28:0")), 0);
    EXPECT_EQ(FindPort(ports, Alsa("Pads:Pads 20:0")), -1);
    EXPECT_EQ(FindPort({}, Alsa("Keys:Keys MIDI 1 20:0")), -1);
}

// Start-up by index, exactly as without names: the rules for each side.
TEST(PortChoiceStart, ByIndexWhenNothingUsableIsStored) {
    const std::vector<PortId> two = {Jack("a:out"), Jack("b:out")};
    struct Case {
        bool input;
        std::vector<PortId> ports;
        int32_t index;
        std::optional<StoredPort> stored;
        int selected;
        int32_t recordIndex;
        Kind kind;
    };
    const Case cases[] = {
        {true, two, 1, std::nullopt, 1, 1, Kind::Port},
        {true, two, 2, std::nullopt, 2, 2, Kind::Simulator},
        {true, two, 5, std::nullopt, 2, 2, Kind::Simulator},  // corrected to the simulator
        {true, two, -3, std::nullopt, -1, -3, Kind::None},
        {true, {}, 0, std::nullopt, 0, 0, Kind::Simulator},
        {false, two, 1, std::nullopt, 1, 1, Kind::Port},
        {false, two, 3, std::nullopt, -1, 3, Kind::None},  // not corrected
        {false, two, -1, std::nullopt, -1, -1, Kind::None},
        {false, {}, 0, std::nullopt, -1, 0, Kind::None},
        // A stored name written with another record index: the record was
        // changed since (by another program), so the index decides.
        {true, two, 0, StoredPort{1, Jack("b:out")}, 0, 0, Kind::Port},
        {false, two, 0, StoredPort{1, Jack("b:out")}, 0, 0, Kind::Port},
        // The simulator stored for the output side means nothing.
        {false, two, 0, StoredPort{0, PortId{}}, 0, 0, Kind::Port},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        PortChoice choice(c.input);
        choice.Start(c.ports, c.stored, c.index);
        EXPECT_EQ(choice.Selected(), c.selected);
        EXPECT_EQ(choice.RecordIndex(), c.recordIndex);
        EXPECT_EQ(choice.ChoiceKind(), c.kind);
        EXPECT_FALSE(choice.Missing());
        EXPECT_EQ(choice.Labels().size(), c.ports.size() + (c.input ? 1 : 0));
    }
}

TEST(PortChoiceStart, StoredNameSelectsThePortWhereverItNowStands) {
    // Last run: b at 1. Now others registered first.
    PortChoice in(true);
    in.Start({Jack("x:out"), Jack("y:out"), Jack("a:out"), Jack("b:out")}, StoredPort{1, Jack("b:out")}, 1);
    EXPECT_EQ(in.ChoiceKind(), Kind::Port);
    EXPECT_EQ(in.Selected(), 3);
    EXPECT_EQ(in.RecordIndex(), 3);
    EXPECT_EQ(in.Chosen(), Jack("b:out"));
    EXPECT_EQ(in.Labels(), (Labels{"x:out", "y:out", "a:out", "b:out", kSim}));
    EXPECT_EQ(in.ToStore(), (StoredPort{3, Jack("b:out")}));

    // ALSA: the same device under new numbers is opened by its name now.
    PortChoice out(false);
    out.Start({Alsa("Midi Through:Midi Through Port-0 14:0"), Alsa("Synth:Synth MIDI 1 28:0")},
              StoredPort{0, Alsa("Synth:Synth MIDI 1 20:0")}, 0);
    EXPECT_EQ(out.Selected(), 1);
    EXPECT_EQ(out.RecordIndex(), 1);
    EXPECT_EQ(out.Chosen(), Alsa("Synth:Synth MIDI 1 28:0"));

    // The simulator stays chosen however many ports came.
    PortChoice sim(true);
    sim.Start({Jack("a:out"), Jack("b:out")}, StoredPort{0, PortId{}}, 0);
    EXPECT_EQ(sim.ChoiceKind(), Kind::Simulator);
    EXPECT_EQ(sim.Selected(), 2);
    EXPECT_EQ(sim.RecordIndex(), 2);
    EXPECT_EQ(sim.ToStore(), (StoredPort{2, PortId{}}));
}

TEST(PortChoiceStart, MissingPortIsShownNotConnectedWhereAnIndexReaderOpensNothingElse) {
    PortChoice in(true);
    in.Start({Jack("a:out"), Jack("b:out")}, StoredPort{0, Jack("keys:out")}, 0);
    EXPECT_TRUE(in.Missing());
    EXPECT_EQ(in.Labels(), (Labels{"a:out", "b:out", Missing("keys:out"), kSim}));
    EXPECT_EQ(in.Selected(), 2);
    // Without the entry, position 2 is the simulator.
    EXPECT_EQ(in.RecordIndex(), 2);
    EXPECT_EQ(in.ToStore(), (StoredPort{2, Jack("keys:out")}));

    PortChoice out(false);
    out.Start({Jack("a:in")}, StoredPort{0, Jack("synth:in")}, 0);
    EXPECT_EQ(out.Labels(), (Labels{"a:in", Missing("synth:in")}));
    EXPECT_EQ(out.Selected(), 1);
    // Without the entry, position 1 is beyond the list: nothing opens.
    EXPECT_EQ(out.RecordIndex(), 1);

    // A renamed namesake is not taken in its place.
    PortChoice renamed(false);
    renamed.Start({Jack("synth-01:in")}, StoredPort{0, Jack("synth:in")}, 0);
    EXPECT_TRUE(renamed.Missing());
    EXPECT_EQ(renamed.Selected(), 1);
}

// A fixture that plays the caller: opens what it is told to, closes what
// went away.
class PortChoiceLive : public ::testing::Test {
protected:
    Action Update(PortChoice& choice, std::vector<PortId> ports) {
        const Action action = choice.Update(std::move(ports));
        if (action == Action::Open || action == Action::Reopen) choice.SetOpen(true);
        if (action == Action::Close) choice.SetOpen(false);
        return action;
    }
};

TEST_F(PortChoiceLive, ListsFollowThePortsWithoutChangingTheChoice) {
    PortChoice out(false);
    out.Start({Jack("a:in"), Jack("b:in")}, StoredPort{1, Jack("b:in")}, 1);
    out.SetOpen(true);
    // A port appears before the chosen one: the selection moves with it.
    EXPECT_EQ(Update(out, {Jack("new:in"), Jack("a:in"), Jack("b:in")}), Action::None);
    EXPECT_EQ(out.Labels(), (Labels{"new:in", "a:in", "b:in"}));
    EXPECT_EQ(out.Selected(), 2);
    EXPECT_EQ(out.RecordIndex(), 2);
    EXPECT_TRUE(out.IsOpen());
    // Another port goes: nothing to do for the open one.
    EXPECT_EQ(Update(out, {Jack("new:in"), Jack("b:in")}), Action::None);
    EXPECT_EQ(out.Selected(), 1);
    EXPECT_EQ(out.Chosen(), Jack("b:in"));

    PortChoice in(true);
    in.Start({Jack("a:out")}, std::nullopt, 1);  // the simulator
    EXPECT_EQ(Update(in, {Jack("a:out"), Jack("b:out")}), Action::None);
    EXPECT_EQ(in.ChoiceKind(), Kind::Simulator);
    EXPECT_EQ(in.Selected(), 2);
    EXPECT_EQ(in.RecordIndex(), 2);
}

TEST_F(PortChoiceLive, ChosenPortGoesAwayAndComesBack) {
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        const PortId synth = Jack("synth:in");
        PortChoice choice(input);
        choice.Start({Jack("a:in"), synth}, StoredPort{1, synth}, 1);
        choice.SetOpen(true);

        EXPECT_EQ(Update(choice, {Jack("a:in")}), Action::Close);
        EXPECT_FALSE(choice.IsOpen());
        EXPECT_TRUE(choice.Missing());
        EXPECT_EQ(choice.Selected(), 1);
        EXPECT_EQ(choice.Labels()[1], Missing("synth:in"));
        // Nothing more happens while it stays away, whatever else changes;
        // a namesake renamed by JACK is not taken.
        EXPECT_EQ(Update(choice, {Jack("a:in"), Jack("synth-01:in")}), Action::None);
        EXPECT_EQ(Update(choice, {Jack("synth-01:in")}), Action::None);
        EXPECT_EQ(choice.Selected(), 1);
        EXPECT_EQ(choice.Labels()[0], "synth-01:in");

        // Back under the same name, anywhere in the list.
        EXPECT_EQ(Update(choice, {synth, Jack("synth-01:in")}), Action::Open);
        EXPECT_TRUE(choice.IsOpen());
        EXPECT_FALSE(choice.Missing());
        EXPECT_EQ(choice.Selected(), 0);
        EXPECT_EQ(choice.RecordIndex(), 0);
        EXPECT_EQ(Update(choice, {synth}), Action::None);
    }
}

TEST_F(PortChoiceLive, AlsaDeviceReplugReopensUnderItsNewNumbers) {
    PortChoice in(true);
    in.Start({Alsa("Keys:Keys MIDI 1 20:0")}, std::nullopt, 0);
    in.SetOpen(true);
    EXPECT_EQ(Update(in, {}), Action::Close);
    EXPECT_EQ(in.Labels(), (Labels{Missing("Keys:Keys MIDI 1 20:0"), kSim}));
    EXPECT_EQ(Update(in, {Alsa("Pads:Pads 20:0"), Alsa("Keys:Keys MIDI 1 24:0")}), Action::Open);
    EXPECT_EQ(in.Chosen(), Alsa("Keys:Keys MIDI 1 24:0"));
    EXPECT_EQ(in.Selected(), 1);
    EXPECT_EQ(in.ToStore(), (StoredPort{1, Alsa("Keys:Keys MIDI 1 24:0")}));
}

TEST_F(PortChoiceLive, AlsaDeviceReplugBetweenTwoLooksIsReopened) {
    PortChoice out(false);
    out.Start({Alsa("Synth:Synth MIDI 1 20:0")}, std::nullopt, 0);
    out.SetOpen(true);
    EXPECT_EQ(Update(out, {Alsa("Synth:Synth MIDI 1 24:0")}), Action::Reopen);
    EXPECT_EQ(out.Chosen(), Alsa("Synth:Synth MIDI 1 24:0"));
    EXPECT_EQ(Update(out, {Alsa("Synth:Synth MIDI 1 24:0")}), Action::None);
    // Not open: nothing to reopen, the new numbers are simply taken.
    out.SetOpen(false);
    EXPECT_EQ(Update(out, {Alsa("Synth:Synth MIDI 1 28:0")}), Action::None);
    EXPECT_EQ(out.Chosen(), Alsa("Synth:Synth MIDI 1 28:0"));
}

// Two devices of one kind: the same name, other numbers. When the chosen one
// goes, the other one that was there all along is never taken in its
// place; the chosen one coming back (any numbers, its old ones included) is.
TEST_F(PortChoiceLive, AlsaTwinThatWasThereNeverReplacesTheChosenPort) {
    const PortId chosen = Alsa("Synth:Synth MIDI 1 20:0");
    const PortId twin = Alsa("Synth:Synth MIDI 1 24:0");
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        PortChoice choice(input);
        choice.Start({chosen, twin}, StoredPort{0, chosen}, 0);
        choice.SetOpen(true);
        EXPECT_EQ(Update(choice, {twin}), Action::Close);
        EXPECT_TRUE(choice.Missing());
        EXPECT_EQ(Update(choice, {twin}), Action::None);
        EXPECT_EQ(choice.Labels()[1], Missing("Synth:Synth MIDI 1 20:0"));
        // Back under new numbers, listed after the twin.
        EXPECT_EQ(Update(choice, {twin, Alsa("Synth:Synth MIDI 1 28:0")}), Action::Open);
        EXPECT_EQ(choice.Chosen(), Alsa("Synth:Synth MIDI 1 28:0"));

        // Gone and back between two looks, a twin listed first: the one
        // that came is reopened, not the twin.
        choice.Start({chosen, twin}, StoredPort{0, chosen}, 0);
        choice.SetOpen(true);
        EXPECT_EQ(Update(choice, {twin, Alsa("Synth:Synth MIDI 1 28:0")}), Action::Reopen);
        EXPECT_EQ(choice.Chosen(), Alsa("Synth:Synth MIDI 1 28:0"));
    }
}

TEST_F(PortChoiceLive, PortLostAndBackUnderTheSameNameIsOpenedAgain) {
    const PortId synth = Jack("synth:in");
    PortChoice out(false);
    out.Start({synth}, std::nullopt, 0);
    out.SetOpen(true);
    out.Lost();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(Update(out, {synth}), Action::Open);
    EXPECT_EQ(out.Labels(), (Labels{"synth:in"}));
    // Lost and not back yet: shown as not connected.
    out.Lost();
    EXPECT_EQ(Update(out, {}), Action::None);
    EXPECT_EQ(out.Labels(), (Labels{Missing("synth:in")}));
    // The simulator cannot be lost.
    PortChoice in(true);
    in.Start({}, std::nullopt, 0);
    in.Lost();
    EXPECT_EQ(in.ChoiceKind(), Kind::Simulator);
    EXPECT_EQ(Update(in, {}), Action::None);
}

TEST_F(PortChoiceLive, MissingAtStartOpensWhenItAppears) {
    PortChoice out(false);
    out.Start({}, StoredPort{0, Jack("synth:in")}, 0);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.Labels(), (Labels{Missing("synth:in")}));
    EXPECT_EQ(Update(out, {Jack("other:in")}), Action::None);
    EXPECT_EQ(Update(out, {Jack("other:in"), Jack("synth:in")}), Action::Open);
    EXPECT_EQ(out.Selected(), 1);
}

TEST_F(PortChoiceLive, PortThatCameBackIsOpenedUntilItOpens) {
    const PortId synth = Jack("synth:in");
    PortChoice out(false);
    out.Start({}, StoredPort{0, synth}, 0);
    EXPECT_FALSE(out.Waiting());
    ASSERT_EQ(out.Update({synth}), Action::Open);
    out.SetOpen(false);  // refused: its client is not active yet
    EXPECT_TRUE(out.Waiting());
    EXPECT_EQ(out.Update({synth}), Action::Open);
    out.SetOpen(true);
    EXPECT_FALSE(out.Waiting());
    EXPECT_EQ(out.Update({synth}), Action::None);

    // A failed pick of the user's is not retried: it was reported.
    out.Pick(0);
    out.SetOpen(false);
    EXPECT_FALSE(out.Waiting());
    EXPECT_EQ(out.Update({synth}), Action::None);
}

TEST_F(PortChoiceLive, ClosedChoiceThatGoesAwayNeedsNoClose) {
    // Opening failed, then the port went: nothing to close, but it reopens
    // when it is back.
    PortChoice out(false);
    out.Start({Jack("synth:in")}, std::nullopt, 0);
    EXPECT_EQ(Update(out, {}), Action::None);
    EXPECT_TRUE(out.Missing());
    EXPECT_EQ(Update(out, {Jack("synth:in")}), Action::Open);
}

TEST(PortChoicePick, TheUsersPickWins) {
    PortChoice in(true);
    in.Start({Jack("a:out"), Jack("b:out")}, StoredPort{0, Jack("keys:out")}, 0);
    ASSERT_EQ(in.Labels(), (Labels{"a:out", "b:out", Missing("keys:out"), kSim}));

    // Another port: the missing entry goes, the simulator moves up.
    in.Pick(1);
    EXPECT_EQ(in.ChoiceKind(), Kind::Port);
    EXPECT_EQ(in.Chosen(), Jack("b:out"));
    EXPECT_EQ(in.Labels(), (Labels{"a:out", "b:out", kSim}));
    EXPECT_EQ(in.Selected(), 1);
    EXPECT_EQ(in.RecordIndex(), 1);
    EXPECT_EQ(in.Update({Jack("keys:out"), Jack("a:out"), Jack("b:out")}), Action::None);
    EXPECT_EQ(in.Selected(), 2);

    in.Pick(3);
    EXPECT_EQ(in.ChoiceKind(), Kind::Simulator);
    EXPECT_EQ(in.RecordIndex(), 3);
    EXPECT_EQ(in.ToStore(), (StoredPort{3, PortId{}}));

    // Out of range: nothing changes.
    in.Pick(7);
    in.Pick(-1);
    EXPECT_EQ(in.ChoiceKind(), Kind::Simulator);

    // Picking the entry of the missing port keeps waiting for it.
    PortChoice out(false);
    out.Start({Jack("a:in")}, StoredPort{0, Jack("synth:in")}, 0);
    out.Pick(1);
    EXPECT_TRUE(out.Missing());
    EXPECT_EQ(out.Chosen(), Jack("synth:in"));
    EXPECT_EQ(out.Selected(), 1);
    EXPECT_EQ(out.Update({Jack("a:in"), Jack("synth:in")}), Action::Open);
}

}  // namespace
}  // namespace kv
