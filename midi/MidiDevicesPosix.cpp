// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiDevices.h"

#include "midi/AlsaSeqClient.h"
#include "midi/JackMidi.h"
#include "midi/MidiParser.h"
#include "midi/SwitchableOutput.h"

namespace kv {

struct MidiDevices::Impl {
    Impl(const std::string& clientName, SwitchableOutput* given)
        : alsa(clientName), jack(clientName), output(given != nullptr ? *given : ownOutput) {
        // JACK's process thread makes no ALSA call: what it sends to an ALSA
        // output is written by the ALSA client's own thread.
        alsa.DeferSendsWhen([](const void* j) noexcept { return static_cast<const JackMidi*>(j)->InOwnCycle(); },
                            &jack);
    }

    AlsaSeqClient alsa;
    JackMidi jack;
    SwitchableOutput ownOutput;  // used when none is given
    SwitchableOutput& output;
    int inApi = 0;
    MidiOpenError inError = MidiOpenError::None;
    MidiOpenError outError = MidiOpenError::None;
};

void MidiDevices::ReportLossesTo(MonitorSink* sink) {
    m_impl->jack.ReportLossesTo(sink);
    m_impl->alsa.ReportLossesTo(sink);
}

MidiDevices::MidiDevices(std::string clientName) : m_impl(std::make_unique<Impl>(clientName, nullptr)) {}

MidiDevices::MidiDevices(SwitchableOutput& output, std::string clientName)
    : m_impl(std::make_unique<Impl>(clientName, &output)) {}

MidiDevices::~MidiDevices() {
    CloseInput();
    ResetAndCloseOutput();
}

std::vector<MidiPortInfo> MidiDevices::InputPorts() {
    std::vector<MidiPortInfo> ports;
    for (std::string& name : m_impl->alsa.PortNames(true)) ports.push_back({name, kMidiApiAlsa, name});
    for (std::string& name : m_impl->jack.PortNames(true)) ports.push_back({name, kMidiApiJack, name});
    return ports;
}

std::vector<MidiPortInfo> MidiDevices::OutputPorts() {
    std::vector<MidiPortInfo> ports;
    for (std::string& name : m_impl->alsa.PortNames(false)) ports.push_back({name, kMidiApiAlsa, name});
    for (std::string& name : m_impl->jack.PortNames(false)) ports.push_back({name, kMidiApiJack, name});
    return ports;
}

std::vector<int> MidiDevices::Systems() { return {kMidiApiAlsa, kMidiApiJack}; }

bool MidiDevices::SystemReached(int api) const {
    if (api == kMidiApiAlsa) return m_impl->alsa.Available();
    return api == kMidiApiJack && m_impl->jack.Running();
}

bool MidiDevices::OpenInput(const MidiPortInfo& port, MidiInCallback callback, void* context) {
    CloseInput();
    bool ok = false;
    if (port.api == kMidiApiAlsa)
        ok = m_impl->alsa.OpenInput(port.id, callback, context);
    else if (port.api == kMidiApiJack)
        ok = m_impl->jack.OpenInput(port.id, callback, context);
    m_impl->inApi = ok ? port.api : 0;
    m_impl->inError = ok ? MidiOpenError::None : MidiOpenError::Failed;
    return ok;
}

void MidiDevices::CloseInput() {
    if (m_impl->inApi == kMidiApiAlsa) m_impl->alsa.CloseInput();
    if (m_impl->inApi == kMidiApiJack) m_impl->jack.CloseInput();
    m_impl->inApi = 0;
}

bool MidiDevices::OpenOutput(const MidiPortInfo& port) {
    ResetAndCloseOutput();
    MidiPortOutput* opened = nullptr;
    if (port.api == kMidiApiAlsa && m_impl->alsa.OpenOutput(port.id))
        opened = &m_impl->alsa;
    else if (port.api == kMidiApiJack && m_impl->jack.OpenOutput(port.id))
        opened = &m_impl->jack;
    m_impl->outError = opened == nullptr ? MidiOpenError::Failed : MidiOpenError::None;
    if (opened == nullptr) return false;
    opened->Notes().Clear();
    m_impl->output.Attach(opened);
    return true;
}

void MidiDevices::ResetAndCloseOutput() {
    MidiPortOutput* old = m_impl->output.Detach();  // no send reaches it from here on
    if (old == nullptr) return;
    if (old == &m_impl->alsa) {
        // Every send to it has returned, so its record of notes is final.
        m_impl->alsa.ResetAndCloseOutput();
    } else if (old == &m_impl->jack) {
        m_impl->jack.ResetAndCloseOutput();
    }
    old->Notes().Clear();
}

void MidiDevices::SilenceOutput(MonitorSink& shownIn) {
    MidiPortOutput* port = m_impl->output.Attached();
    if (port == &m_impl->alsa) {
        m_impl->alsa.StartReset(&shownIn);
    } else if (port == &m_impl->jack) {
        m_impl->jack.Silence(&shownIn);
    }
}

void MidiDevices::DropOutput() {
    MidiPortOutput* old = m_impl->output.Detach();
    if (old == nullptr) return;
    old->Notes().Clear();
    if (old == &m_impl->alsa) m_impl->alsa.CloseOutput();
    if (old == &m_impl->jack) m_impl->jack.CloseOutput();
}

bool MidiDevices::InputConnected() const {
    if (m_impl->inApi == kMidiApiAlsa) return m_impl->alsa.InputConnected();
    return m_impl->inApi != kMidiApiJack || m_impl->jack.InputConnected();
}

bool MidiDevices::OutputConnected() const {
    const MidiPortOutput* attached = m_impl->output.Attached();
    if (attached == &m_impl->alsa) return m_impl->alsa.OutputConnected();
    return attached != &m_impl->jack || m_impl->jack.OutputConnected();
}

MidiOpenError MidiDevices::InputOpenError() const { return m_impl->inError; }
MidiOpenError MidiDevices::OutputOpenError() const { return m_impl->outError; }

// The sequencer and JACK announce their changes.
void MidiDevices::Rescan() {}
uint64_t MidiDevices::DeviceListChanges() const { return 0; }
uint64_t MidiDevices::DevicesGone() const { return 0; }

std::string MidiDevices::AlsaPeerNameNow(bool input) const {
    const bool open = input ? m_impl->inApi == kMidiApiAlsa : m_impl->output.Attached() == &m_impl->alsa;
    return open ? m_impl->alsa.PeerNameNow(input) : std::string();
}

uint64_t MidiDevices::AlsaPortChanges() const { return m_impl->alsa.PortChanges(); }
uint64_t MidiDevices::AlsaPortsGone() const { return m_impl->alsa.PortsGone(); }
int MidiDevices::AlsaChangeFd() const { return m_impl->alsa.ChangeFd(); }
void MidiDevices::ConsumeAlsaChange() { m_impl->alsa.ConsumeChange(); }

uint64_t MidiDevices::JackPortChanges() const { return m_impl->jack.PortChanges(); }
uint64_t MidiDevices::JackPortsGone() const { return m_impl->jack.PortsGone(); }
int MidiDevices::JackChangeFd() const { return m_impl->jack.ChangeFd(); }
void MidiDevices::ConsumeJackChange() { m_impl->jack.ConsumeChange(); }
bool MidiDevices::JackLost() const { return m_impl->jack.Lost(); }

bool MidiDevices::ReviveJack() {
    if (m_impl->jack.Running()) return false;
    if (m_impl->inApi == kMidiApiJack) CloseInput();
    if (m_impl->output.Attached() == &m_impl->jack) DropOutput();
    return m_impl->jack.Revive();
}

MidiOutput& MidiDevices::Output() { return m_impl->output; }

std::string MidiDevices::JackClientName() const { return m_impl->jack.ClientName(); }
std::string MidiDevices::AlsaClientName() const {
    return m_impl->alsa.Available() ? m_impl->alsa.ClientName() : std::string();
}
bool MidiDevices::JackRunning() const { return m_impl->jack.Running(); }
uint64_t MidiDevices::DroppedSends() const {
    return m_impl->jack.Dropped() + m_impl->jack.DelayedSends().Dropped();
}

bool MidiDevices::FrameClockHere() const noexcept {
    return m_impl->jack.InOwnCycle() && m_impl->output.Attached() == &m_impl->jack;
}

TimerId MidiDevices::StartOnFrameClock(uint32_t delayMs, TimerCallback callback, void* context,
                                        uint32_t userValue) noexcept {
    return m_impl->jack.StartAtFrame(delayMs, callback, context, userValue);
}

void MidiDevices::KillOnFrameClock(TimerId timerId) noexcept { m_impl->jack.DelayedSends().Kill(timerId); }

bool MidiDevices::ArmedOnFrameClock(TimerId timerId) const noexcept {
    return m_impl->jack.DelayedSends().Armed(timerId);
}

void MidiDevices::StopFrameClock() noexcept { m_impl->jack.DelayedSends().Stop(); }
void MidiDevices::CancelFrameClockTimers() noexcept { m_impl->jack.DelayedSends().CancelAll(); }
JackCounters MidiDevices::JackCounts() const { return m_impl->jack.Counts(); }

}  // namespace kv
