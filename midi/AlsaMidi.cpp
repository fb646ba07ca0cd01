#include "midi/AlsaMidi.h"

#include <set>

namespace kv {

namespace {
// Errors are reported by the results of the calls; RtMidi must neither print
// nor throw once a client exists.
void Quiet(RtMidiError::Type, const std::string&, void*) {}
}  // namespace

AlsaMidi::AlsaMidi(const std::string& baseName) : m_name(baseName) {
    try {
        // Constructing throws when there is no ALSA sequencer.
        m_listIn = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, baseName);
        m_listOut = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, baseName);
        m_listIn->setErrorCallback(&Quiet, nullptr);
        m_listOut->setErrorCallback(&Quiet, nullptr);
    } catch (...) {
        m_listIn.reset();
        m_listOut.reset();
        return;
    }
    std::set<std::string> taken;
    for (bool sources : {true, false}) {
        RtMidi& api = sources ? static_cast<RtMidi&>(*m_listIn) : static_cast<RtMidi&>(*m_listOut);
        try {
            const unsigned n = api.getPortCount();
            for (unsigned i = 0; i < n; ++i) taken.insert(ClientOf(api.getPortName(i)));
        } catch (...) {
        }
    }
    for (int n = 2; taken.count(m_name) != 0; ++n) m_name = baseName + "-" + std::to_string(n);
}

AlsaMidi::~AlsaMidi() {
    CloseInput();
    CloseOutput();
}

std::string AlsaMidi::ClientOf(const std::string& portName) { return portName.substr(0, portName.find(':')); }

std::vector<std::string> AlsaMidi::PortNames(bool sources) {
    std::vector<std::string> names;
    if (!Available()) return names;
    RtMidi& api = sources ? static_cast<RtMidi&>(*m_listIn) : static_cast<RtMidi&>(*m_listOut);
    try {
        const unsigned n = api.getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            std::string name = api.getPortName(i);
            if (!name.empty() && ClientOf(name) != m_name) names.push_back(std::move(name));
        }
    } catch (...) {
    }
    return names;
}

int AlsaMidi::IndexOf(RtMidi& api, const std::string& port) {
    const unsigned n = api.getPortCount();
    for (unsigned i = 0; i < n; ++i)
        if (api.getPortName(i) == port) return static_cast<int>(i);
    return -1;
}

bool AlsaMidi::OpenInput(const std::string& port, MidiInCallback callback, void* context) {
    CloseInput();
    if (!Available() || callback == nullptr) return false;
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, m_name);
        in->setErrorCallback(&Quiet, nullptr);
        const int index = IndexOf(*in, port);
        if (index < 0) return false;
        m_callback = callback;
        m_context = context;
        m_parser.Reset();
        in->ignoreTypes(false, false, false);  // system exclusive, clock and active sensing all arrive
        in->setCallback(&AlsaMidi::OnMessage, this);
        in->openPort(static_cast<unsigned>(index), "in");
        if (!in->isPortOpen()) return false;
        m_in = std::move(in);
        return true;
    } catch (...) {
        return false;
    }
}

void AlsaMidi::CloseInput() {
    if (!m_in) return;
    try {
        m_in->closePort();  // joins RtMidi's input thread
    } catch (...) {
    }
    m_in.reset();
}

bool AlsaMidi::OpenOutput(const std::string& port) {
    CloseOutput();
    if (!Available()) return false;
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, m_name);
        out->setErrorCallback(&Quiet, nullptr);
        const int index = IndexOf(*out, port);
        if (index < 0) return false;
        out->openPort(static_cast<unsigned>(index), "out");
        if (!out->isPortOpen()) return false;
        std::lock_guard lock(m_sendMutex);
        m_out = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

void AlsaMidi::CloseOutput() {
    std::unique_ptr<RtMidiOut> out;
    {
        std::lock_guard lock(m_sendMutex);
        out = std::move(m_out);
    }
    if (!out) return;
    try {
        out->closePort();
    } catch (...) {
    }
}

bool AlsaMidi::SendShort(uint32_t packed, size_t length) noexcept {
    const unsigned char bytes[3] = {static_cast<unsigned char>(packed), static_cast<unsigned char>(packed >> 8),
                                    static_cast<unsigned char>(packed >> 16)};
    std::lock_guard lock(m_sendMutex);
    if (!m_out) return false;
    try {
        m_out->sendMessage(bytes, length);
        // Under the lock, so the record follows the order of the wire.
        m_notes.Track(packed);
        return true;
    } catch (...) {
        return false;
    }
}

void AlsaMidi::OnMessage(double, std::vector<unsigned char>* message, void* user) {
    auto* self = static_cast<AlsaMidi*>(user);
    if (message == nullptr || message->empty()) return;
    self->m_parser.Feed(message->data(), message->size(),
                        [self](uint32_t code, uint32_t param) { self->m_callback(self->m_context, code, param); });
}

}  // namespace kv
