// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/PortFollower.h"

#include <algorithm>
#include <utility>

namespace kv {

namespace {

std::vector<PortId> PortIds(const std::vector<MidiPortInfo>& ports) {
    std::vector<PortId> ids;
    ids.reserve(ports.size());
    for (const MidiPortInfo& port : ports) ids.push_back({port.api, port.name});
    return ids;
}

MidiPortInfo PortInfo(const PortId& port) { return {port.name, port.api, port.name}; }

}  // namespace

PortFollower::PortFollower(MidiRouting& routing, SetupData& setup, ProblemReport report, bool reviveJackServer)
    : m_routing(routing), m_setup(setup), m_report(std::move(report)), m_reviveJack(reviveJackServer) {}

void PortFollower::ListPorts(const std::optional<PortNames>& stored, bool firstRun) {
    m_inChoice.Start(PortIds(Devices().InputPorts()), stored ? stored->in : std::nullopt, m_setup.inDevice);
    m_setup.inDevice = m_inChoice.RecordIndex();

    m_outChoice.Start(PortIds(Devices().OutputPorts()), stored ? stored->out : std::nullopt, m_setup.outDevice);
    m_setup.outDevice = m_outChoice.RecordIndex();
    // An input chosen by name is taken, loop or not.
    if (firstRun && !(stored && stored->in)) AvoidLoop();
    if (m_outChoice.Ports().empty()) Report(Problem::NoOutputDevice);
    m_seenJackChanges = Devices().JackPortChanges();
    m_seenJackGone = Devices().JackPortsGone();
    m_seenAlsaChanges = Devices().AlsaPortChanges();
    m_seenAlsaGone = Devices().AlsaPortsGone();
    m_seenDeviceChanges = Devices().DeviceListChanges();
    m_seenDevicesGone = Devices().DevicesGone();
}

void PortFollower::AvoidLoop() {
    using Kind = PortChoice::Kind;
    if (m_inChoice.ChoiceKind() != Kind::Port || m_outChoice.ChoiceKind() != Kind::Port ||
        !FormsLoop(m_inChoice.Chosen(), m_outChoice.Chosen()))
        return;
    const int loopFree = FirstInputWithoutLoop(m_inChoice.Ports(), m_outChoice.Chosen());
    m_inChoice.Pick(loopFree >= 0 ? loopFree : static_cast<int>(m_inChoice.Labels().size()) - 1);  // else the simulator
    m_setup.inDevice = m_inChoice.RecordIndex();
}

bool PortFollower::OpenInputPort() {
    const bool ok = m_inChoice.ChoiceKind() == PortChoice::Kind::Port && !m_inChoice.Missing() &&
                    Devices().OpenInput(PortInfo(m_inChoice.Chosen()), &RoutingEngine::MidiInProc,
                                        &m_routing.Engine());
    m_inChoice.SetOpen(ok);
    return ok;
}

bool PortFollower::OpenOutputPort() {
    const bool ok = m_outChoice.ChoiceKind() == PortChoice::Kind::Port && !m_outChoice.Missing() &&
                    Devices().OpenOutput(PortInfo(m_outChoice.Chosen()));
    m_outChoice.SetOpen(ok);
    return ok;
}

void PortFollower::OpenChosen() {
    // A negative index comes only from a damaged settings file: it names no
    // device, so nothing is opened and nothing is reported for it. A stored
    // port that is not there is reported once and opened when it comes.
    bool inputFailed = false;
    if (m_inChoice.ChoiceKind() == PortChoice::Kind::Port) {
        if (m_inChoice.Missing()) {
            Report(Problem::CannotOpenInput);
        } else if (!OpenInputPort()) {
            Report(Problem::CannotOpenInput);
            inputFailed = true;
        }
    }
    // The output opens whatever became of the input; as ever, a failed
    // input is the one thing told then.
    bool outputFailed = false;
    if (m_outChoice.ChoiceKind() == PortChoice::Kind::Port)
        outputFailed = !OpenOutputPort();
    else
        outputFailed = m_setup.outDevice >= 0;  // a position beyond the list
    if (outputFailed && !inputFailed) Report(Problem::CannotOpenOutput);
}

std::vector<PortFollower::Problem> PortFollower::TakeStartProblems() {
    m_starting = false;
    return std::move(m_startProblems);
}

void PortFollower::Report(Problem problem) {
    if (m_starting)
        m_startProblems.push_back(problem);
    else
        m_report(problem);
}

void PortFollower::PickInput(int index) {
    m_inChoice.Pick(index);
    m_setup.inDevice = m_inChoice.RecordIndex();
    Devices().CloseInput();
    m_inChoice.SetOpen(false);
    if (m_inChoice.ChoiceKind() != PortChoice::Kind::Port) return;
    if (!OpenInputPort()) Report(Problem::CannotOpenInput);
}

void PortFollower::PickOutput(int index) {
    m_outChoice.Pick(index);
    m_setup.outDevice = m_outChoice.RecordIndex();
    // Notes still sounding on the old port are turned off before it goes.
    Devices().ResetAndCloseOutput();
    m_outChoice.SetOpen(false);
    if (!OpenOutputPort()) Report(Problem::CannotOpenOutput);
}

bool PortFollower::Tick() {
    // A JACK server that went away, or that was not there at start (a rack
    // or a login that starts it later), is looked for at every tick; a
    // failed attempt costs a few milliseconds.
    if (m_reviveJack && !Devices().JackRunning() && Devices().ReviveJack()) {
        // Its ports are new: whatever was open there is connected again
        // once its peer is listed.
        if (m_inChoice.IsOpen() && m_inChoice.Chosen().api == kMidiApiJack) m_inChoice.Lost();
        if (m_outChoice.IsOpen() && m_outChoice.Chosen().api == kMidiApiJack) m_outChoice.Lost();
    }
    // JACK's lists are looked at once they have stood still for a tick: a
    // client registers its ports before it is active, and a connection made
    // in between can be taken without carrying anything.
    const uint64_t jackChanges = Devices().JackPortChanges();
    const bool jackSettled = jackChanges != m_seenJackChanges && jackChanges == m_settlingJackChanges;
    m_settlingJackChanges = jackChanges;
    const bool alsaChanged = Devices().AlsaPortChanges() != m_seenAlsaChanges;
    const bool devicesChanged = Devices().DeviceListChanges() != m_seenDeviceChanges;
    const bool look = jackSettled || alsaChanged || devicesChanged || m_inChoice.Waiting() || m_outChoice.Waiting();
    if (look) RefreshPorts();
    return look;
}

void PortFollower::JackChanged() { Devices().ConsumeJackChange(); }
void PortFollower::AlsaChanged() { Devices().ConsumeAlsaChange(); }

int PortFollower::NextLookMs() const {
    const bool noServer = m_reviveJack && !Devices().JackRunning();
    // A chosen JACK port waits for a server as for its port.
    const auto awaitsJack = [](const PortChoice& choice) {
        return choice.Missing() && choice.Chosen().api == kMidiApiJack;
    };
    const bool underWay = Devices().JackPortChanges() != m_seenJackChanges ||
                          Devices().AlsaPortChanges() != m_seenAlsaChanges ||
                          Devices().DeviceListChanges() != m_seenDeviceChanges || m_inChoice.Waiting() ||
                          m_outChoice.Waiting() || (m_reviveJack && Devices().JackLost()) ||
                          (noServer && (awaitsJack(m_inChoice) || awaitsJack(m_outChoice)));
    if (underWay) return kBusyLookMs;
    // A server nobody waits for yet only adds ports to the lists; a failed
    // look costs 2-10 ms of processor and up to 40 ms of this thread.
    if (noServer) return kServerLookMs;
    // With nothing under way nothing is looked at until JACK or ALSA reports a change.
    return 0;
}

void PortFollower::FollowChoice(PortChoice& choice, std::vector<PortId> ports, void (MidiDevices::*close)(),
                                bool (PortFollower::*open)()) {
    const PortChoice::Action action = choice.Update(std::move(ports));
    if (action == PortChoice::Action::Close || action == PortChoice::Action::Reopen) (Devices().*close)();
    if (action == PortChoice::Action::Open || action == PortChoice::Action::Reopen) (this->*open)();
}

void PortFollower::RefreshPorts() {
    m_seenJackChanges = Devices().JackPortChanges();
    m_seenAlsaChanges = Devices().AlsaPortChanges();
    const uint64_t jackGone = Devices().JackPortsGone();
    m_seenDeviceChanges = Devices().DeviceListChanges();
    const uint64_t alsaGone = Devices().AlsaPortsGone();
    const uint64_t devicesGone = Devices().DevicesGone();
    const bool portsWent = jackGone != m_seenJackGone || alsaGone != m_seenAlsaGone || devicesGone != m_seenDevicesGone;
    m_seenJackGone = jackGone;
    m_seenAlsaGone = alsaGone;
    m_seenDevicesGone = devicesGone;
    std::vector<PortId> inPorts = PortIds(Devices().InputPorts());
    std::vector<PortId> outPorts = PortIds(Devices().OutputPorts());

    // An open port that lost its connection because its port went away and
    // came back between two looks. A connection ended in a patchbay while
    // no port went is the user's business and stays ended.
    if (m_inChoice.IsOpen() && (!Devices().InputConnected() && (portsWent || Devices().JackLost()))) {
        Devices().CloseInput();
        m_inChoice.Lost();
    }
    if (m_outChoice.IsOpen() && (!Devices().OutputConnected() && (portsWent || Devices().JackLost()))) {
        Devices().DropOutput();
        m_outChoice.Lost();
    }

    FollowAlsaRename(m_inChoice, inPorts, true);
    FollowAlsaRename(m_outChoice, outPorts, false);

    // No problem reported for a port that could not be opened here: the user did nothing.
    FollowChoice(m_inChoice, std::move(inPorts), &MidiDevices::CloseInput, &PortFollower::OpenInputPort);
    FollowChoice(m_outChoice, std::move(outPorts), &MidiDevices::DropOutput, &PortFollower::OpenOutputPort);
    m_setup.inDevice = m_inChoice.RecordIndex();
    m_setup.outDevice = m_outChoice.RecordIndex();
}

void PortFollower::FollowAlsaRename(PortChoice& choice, const std::vector<PortId>& ports, bool input) {
    // The kernel announces no rename: the new name is found at the open
    // port's address while it lives, and the choice, stored name included,
    // moves to it with the port left open, as a JACK rename is followed.
    if (!choice.IsOpen() || choice.Chosen().api != kMidiApiAlsa) return;
    const std::string now = Devices().AlsaPeerNameNow(input);
    if (now.empty() || now == choice.Chosen().name) return;
    const auto it = std::find(ports.begin(), ports.end(), PortId{kMidiApiAlsa, now});
    if (it == ports.end()) return;
    const int index = static_cast<int>(it - ports.begin());
    // Update takes the list (the old name shows as missing) and Pick the
    // renamed port; neither closes or opens anything here.
    (void)choice.Update(ports);
    choice.Pick(index);
    choice.SetOpen(true);
}

PortNames PortFollower::NamesToStore() const {
    // Each side with the record index it is saved with, so a record changed
    // later without this file (another program) is not outvoted by it.
    PortNames names{m_inChoice.ToStore(), m_outChoice.ToStore()};
    if (names.in) names.in->index = m_setup.inDevice;
    if (names.out) names.out->index = m_setup.outDevice;
    return names;
}

}  // namespace kv
