#include "platform/MidiDevices.h"

#include "platform/AlsaMidi.h"
#include "platform/JackMidi.h"
#include "platform/MidiParser.h"
#include "platform/SwitchableOutput.h"

namespace kv {

struct MidiDevices::Impl {
    explicit Impl(const std::string& clientName) : alsa(clientName), jack(clientName) {}

    AlsaMidi alsa;
    JackMidi jack;
    SwitchableOutput output;
    int inApi = 0;
};

MidiDevices::MidiDevices(std::string clientName) : m_impl(std::make_unique<Impl>(clientName)) {}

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

bool MidiDevices::OpenInput(const MidiPortInfo& port, MidiInCallback callback, void* context) {
    CloseInput();
    bool ok = false;
    if (port.api == kMidiApiAlsa)
        ok = m_impl->alsa.OpenInput(port.id, callback, context);
    else if (port.api == kMidiApiJack)
        ok = m_impl->jack.OpenInput(port.id, callback, context);
    m_impl->inApi = ok ? port.api : 0;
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
    if (opened == nullptr) return false;
    m_impl->output.Notes().Clear();
    m_impl->output.Attach(opened);
    return true;
}

void MidiDevices::ResetAndCloseOutput() {
    MidiPortOutput* old = m_impl->output.Detach();  // no send reaches it from here on
    if (old == nullptr) return;
    std::vector<uint32_t> reset;
    reset.reserve(static_cast<size_t>(m_impl->output.Notes().Count()) + 32);
    m_impl->output.Notes().ForEachOn([&reset](int channel, int note) {
        reset.push_back(static_cast<uint32_t>(0x80 | channel) | static_cast<uint32_t>(note) << 8);
    });
    for (uint32_t channel = 0; channel < 16; ++channel) {
        reset.push_back((0xB0 | channel) | 64u << 8);   // sustain off
        reset.push_back((0xB0 | channel) | 123u << 8);  // all notes off
    }
    if (old == &m_impl->alsa) {
        for (uint32_t msg : reset) m_impl->alsa.SendShort(msg, MidiParser::MessageLength(static_cast<uint8_t>(msg)));
        m_impl->alsa.CloseOutput();
    } else if (old == &m_impl->jack) {
        m_impl->jack.ResetAndCloseOutput(reset.data(), reset.size());
    }
    m_impl->output.Notes().Clear();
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

uint32_t MidiDevices::StartOnFrameClock(uint32_t delayMs, TimerCallback callback, void* context,
                                        uint32_t userValue) noexcept {
    return m_impl->jack.StartAtFrame(delayMs, callback, context, userValue);
}

void MidiDevices::KillOnFrameClock(uint32_t timerId) noexcept { m_impl->jack.DelayedSends().Kill(timerId); }

void MidiDevices::StopFrameClock() noexcept { m_impl->jack.DelayedSends().Stop(); }

}  // namespace kv
