// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decides which MIDI ports are open while ports come and go: lists both
// sides, takes the stored choice at start, opens and closes the chosen ports
// as their choices ask, looks again once JACK or the ALSA sequencer reports
// a change (or once a rescan of devices that announce nothing found one),
// and opens the JACK client once a server is there (one that went away is
// back, or one that was not there at start has started). It keeps the record's device
// indices in step with the choices.
//
// No widgets: whoever shows it (the main window) lists the choices, gives
// it a tick when NextLookMs() says so, and tells the user the problems it
// reports. User-interface thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "midi/MidiDevices.h"
#include "midi/MidiRouting.h"
#include "midi/PortChoice.h"
#include "routing/SetupData.h"

namespace kv {

class PortFollower {
public:
    // What the user is to be told, in the order it happens.
    enum class Problem { NoOutputDevice, CannotOpenInput, CannotOpenOutput };
    using ProblemReport = std::function<void(Problem)>;

    // How often the ports are looked at while something is under way (JACK
    // changes settling, a stored port awaited, a JACK server gone or awaited
    // for a chosen port).
    static constexpr int kBusyLookMs = 250;
    // How often a JACK server is looked for while no chosen port waits for
    // one (the lists gain its ports when it comes).
    static constexpr int kServerLookMs = 2000;

    // routing and setup must outlive this object. reviveJackServer: look for
    // a JACK server that went away or was not there yet; off only where
    // other JACK clients of the old server live in the same process (JACK2's
    // library frees the state they share when an opening fails).
    PortFollower(MidiRouting& routing, SetupData& setup, ProblemReport report, bool reviveJackServer = true);

    // Start-up, first step: lists the ports and takes the stored choice (a
    // missing or damaged name file gives nothing; the record decides then).
    // On a first run (no settings yet) a pair of list positions that would
    // route a port straight back into itself is not taken: the input is the
    // first port that forms no loop with the output, else the simulator;
    // an input stored by name is taken as it is.
    void ListPorts(const std::optional<PortNames>& stored, bool firstRun = false);
    // Start-up, second step: opens what was chosen, both sides whatever the
    // other did, so that routing never waits for anyone to read a problem.
    void OpenChosen();
    // What start-up found to tell, in order; the caller tells it once the
    // ports are followed (the report is given it only from then on).
    std::vector<Problem> TakeStartProblems();

    // The user picked entry index of a side's list (as shown last).
    void PickInput(int index);
    void PickOutput(int index);

    // Looks at the ports if anything asks for it now. True when it looked
    // (the choices may show differently).
    bool Tick();
    // JACK's change descriptor became readable: consumes it. The next tick
    // is then due within kBusyLookMs.
    void JackChanged();
    // The ALSA sequencer's descriptor became readable: consumes it. A tick
    // now looks at once (ALSA ports can be used as soon as they are there).
    void AlsaChanged();
    // Milliseconds until the next tick; 0: none until JackChanged().
    int NextLookMs() const;

    const PortChoice& InChoice() const { return m_inChoice; }
    const PortChoice& OutChoice() const { return m_outChoice; }
    // What is stored beside the record, each side with the record index it
    // is saved with.
    PortNames NamesToStore() const;

private:
    MidiDevices& Devices() { return m_routing.Devices(); }
    const MidiDevices& Devices() const { return m_routing.Devices(); }
    void AvoidLoop();
    bool OpenInputPort();
    bool OpenOutputPort();
    void RefreshPorts();
    // An open ALSA port renamed by its program is followed by its address.
    void FollowAlsaRename(PortChoice& choice, const std::vector<PortId>& ports, bool input);
    // Closes and opens one side's port as its choice asks after the lists changed.
    void FollowChoice(PortChoice& choice, std::vector<PortId> ports, void (MidiDevices::*close)(),
                      bool (PortFollower::*open)());

    MidiRouting& m_routing;
    SetupData& m_setup;
    ProblemReport m_report;
    // Collected until start-up's problems are taken.
    bool m_starting = true;
    std::vector<Problem> m_startProblems;
    void Report(Problem problem);
    bool m_reviveJack;
    PortChoice m_inChoice{true};
    PortChoice m_outChoice{false};
    uint64_t m_seenJackChanges = 0;
    uint64_t m_settlingJackChanges = 0;
    uint64_t m_seenJackGone = 0;
    uint64_t m_seenAlsaChanges = 0;
    uint64_t m_seenAlsaGone = 0;
    uint64_t m_seenDeviceChanges = 0;
    uint64_t m_seenDevicesGone = 0;
};

}  // namespace kv
