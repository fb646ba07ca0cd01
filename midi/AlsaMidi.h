#pragma once
// The program's ports on the ALSA sequencer, through RtMidi: enumeration,
// one input and one output.
//
// Without an ALSA sequencer (containers, CI) nothing works and no port is
// listed; nothing throws out of this class.

#include <rtmidi/RtMidi.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiInCallback.h"
#include "midi/MidiParser.h"
#include "midi/MidiPortOutput.h"

namespace kv {

class AlsaMidi final : public MidiPortOutput {
public:
    // baseName, or baseName-2, -3... when ports of a client of that name are
    // already there: ALSA does not rename clients, and the own ports are
    // told apart by the client name.
    explicit AlsaMidi(const std::string& baseName);
    ~AlsaMidi() override;
    AlsaMidi(const AlsaMidi&) = delete;
    AlsaMidi& operator=(const AlsaMidi&) = delete;

    bool Available() const noexcept { return m_listIn != nullptr && m_listOut != nullptr; }
    const std::string& ClientName() const noexcept { return m_name; }

    // Ports of other clients that send (sources) or receive, in the
    // sequencer's order. A name also identifies the port for opening.
    std::vector<std::string> PortNames(bool sources);

    // User-interface thread. The callback is set before the port opens.
    bool OpenInput(const std::string& port, MidiInCallback callback, void* context);
    // Returns when RtMidi's input thread has ended.
    void CloseInput();

    bool OpenOutput(const std::string& port);
    // Only once no send can reach this output any more.
    void CloseOutput();
    bool OutputOpen() const noexcept { return m_out != nullptr; }

    // Serialised: RtMidi's output is not safe for concurrent callers.
    bool SendShort(uint32_t packed, size_t length) noexcept override;

    // Client name of an RtMidi ALSA port name ("client:port client#:port#").
    static std::string ClientOf(const std::string& portName);

private:
    static void OnMessage(double timeStamp, std::vector<unsigned char>* message, void* user);
    // Index of the port with this name in api's current list, or -1.
    static int IndexOf(RtMidi& api, const std::string& port);

    std::string m_name;
    std::unique_ptr<RtMidiIn> m_listIn;
    std::unique_ptr<RtMidiOut> m_listOut;

    std::unique_ptr<RtMidiIn> m_in;
    MidiInCallback m_callback = nullptr;
    void* m_context = nullptr;
    MidiParser m_parser;

    std::mutex m_sendMutex;
    std::unique_ptr<RtMidiOut> m_out;
};

}  // namespace kv
