// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiDevices.h"

#include "midi/SwitchableOutput.h"
#include "midi/WinMmMidi.h"

namespace kv {

// WinMM's devices only: the program has no client of its own to name, and
// there is neither ALSA nor JACK.
struct MidiDevices::Impl {
    explicit Impl(SwitchableOutput* given) : output(given != nullptr ? *given : ownOutput) {}

    WinMmMidi winmm;
    SwitchableOutput ownOutput;  // used when none is given
    SwitchableOutput& output;
    MidiOpenError inError = MidiOpenError::None;
    MidiOpenError outError = MidiOpenError::None;
};

MidiDevices::MidiDevices(std::string) : m_impl(std::make_unique<Impl>(nullptr)) {}

MidiDevices::MidiDevices(SwitchableOutput& output, std::string) : m_impl(std::make_unique<Impl>(&output)) {}

MidiDevices::~MidiDevices() {
    CloseInput();
    ResetAndCloseOutput();
}

namespace {

std::vector<MidiPortInfo> Ports(const std::vector<std::string>& labels) {
    std::vector<MidiPortInfo> ports;
    ports.reserve(labels.size());
    for (const std::string& label : labels) ports.push_back({label, kMidiApiWinMm, label});
    return ports;
}

}  // namespace

std::vector<MidiPortInfo> MidiDevices::InputPorts() { return Ports(m_impl->winmm.PortNames(true)); }
std::vector<MidiPortInfo> MidiDevices::OutputPorts() { return Ports(m_impl->winmm.PortNames(false)); }

std::vector<int> MidiDevices::Systems() { return {kMidiApiWinMm}; }

// WinMM is always there, with or without devices.
bool MidiDevices::SystemReached(int api) const { return api == kMidiApiWinMm; }

bool MidiDevices::OpenInput(const MidiPortInfo& port, MidiInCallback callback, void* context) {
    CloseInput();
    if (port.api != kMidiApiWinMm) {
        m_impl->inError = MidiOpenError::NotListed;
        return false;
    }
    const bool ok = m_impl->winmm.OpenInput(port.id, callback, context);
    m_impl->inError = m_impl->winmm.InputError();
    return ok;
}

void MidiDevices::CloseInput() { m_impl->winmm.CloseInput(); }

bool MidiDevices::OpenOutput(const MidiPortInfo& port) {
    ResetAndCloseOutput();
    if (port.api != kMidiApiWinMm) {
        m_impl->outError = MidiOpenError::NotListed;
        return false;
    }
    const bool ok = m_impl->winmm.OpenOutput(port.id);
    m_impl->outError = m_impl->winmm.OutputError();
    if (!ok) return false;
    m_impl->winmm.Notes().Clear();
    m_impl->output.Attach(&m_impl->winmm);
    return true;
}

void MidiDevices::ResetAndCloseOutput() {
    MidiPortOutput* old = m_impl->output.Detach();  // no send reaches it from here on
    if (old == nullptr) return;
    // Every send to it has returned, so its record of notes is final. A
    // device that went away takes no reset: each message would only fail.
    if (m_impl->winmm.OutputConnected()) m_impl->winmm.SendReset(nullptr);
    m_impl->winmm.CloseOutput();
    old->Notes().Clear();
}

void MidiDevices::SilenceOutput(MonitorSink& shownIn) {
    if (m_impl->output.Attached() == &m_impl->winmm) m_impl->winmm.StartReset(&shownIn);
}

void MidiDevices::ReportLossesTo(MonitorSink* sink) { m_impl->winmm.ReportLossesTo(sink); }

void MidiDevices::DropOutput() {
    MidiPortOutput* old = m_impl->output.Detach();
    if (old == nullptr) return;
    old->Notes().Clear();
    m_impl->winmm.CloseOutput();
}

bool MidiDevices::InputConnected() const { return !m_impl->winmm.InputOpen() || m_impl->winmm.InputConnected(); }

bool MidiDevices::OutputConnected() const {
    return m_impl->output.Attached() != &m_impl->winmm || m_impl->winmm.OutputConnected();
}

MidiOpenError MidiDevices::InputOpenError() const { return m_impl->inError; }
MidiOpenError MidiDevices::OutputOpenError() const { return m_impl->outError; }

void MidiDevices::Rescan() { m_impl->winmm.Rescan(); }
uint64_t MidiDevices::DeviceListChanges() const { return m_impl->winmm.ListChanges(); }
uint64_t MidiDevices::DevicesGone() const { return m_impl->winmm.DevicesGone(); }

std::string MidiDevices::AlsaPeerNameNow(bool) const { return {}; }
uint64_t MidiDevices::AlsaPortChanges() const { return 0; }
uint64_t MidiDevices::AlsaPortsGone() const { return 0; }
int MidiDevices::AlsaChangeFd() const { return -1; }
void MidiDevices::ConsumeAlsaChange() {}

uint64_t MidiDevices::JackPortChanges() const { return 0; }
uint64_t MidiDevices::JackPortsGone() const { return 0; }
int MidiDevices::JackChangeFd() const { return -1; }
void MidiDevices::ConsumeJackChange() {}
bool MidiDevices::JackLost() const { return false; }
bool MidiDevices::ReviveJack() { return false; }

MidiOutput& MidiDevices::Output() { return m_impl->output; }

std::string MidiDevices::JackClientName() const { return {}; }
std::string MidiDevices::AlsaClientName() const { return {}; }
bool MidiDevices::JackRunning() const { return false; }
uint64_t MidiDevices::DroppedSends() const { return 0; }
JackCounters MidiDevices::JackCounts() const { return {}; }

// No frame clock: delayed sends go to the timer service.
bool MidiDevices::FrameClockHere() const noexcept { return false; }
TimerId MidiDevices::StartOnFrameClock(uint32_t, TimerCallback, void*, uint32_t) noexcept { return 0; }
void MidiDevices::KillOnFrameClock(TimerId) noexcept {}
bool MidiDevices::ArmedOnFrameClock(TimerId) const noexcept { return false; }
void MidiDevices::StopFrameClock() noexcept {}
void MidiDevices::CancelFrameClockTimers() noexcept {}

}  // namespace kv
