#pragma once
// The program's MIDI ports: enumeration of the input and output ports of every
// MIDI system that works on the machine, one open input that hands messages to
// a callback, and one open output that the engine sends to.
//
// Thread rules: every member except Output().Send() is called on the
// user-interface thread. Output().Send() may be called from any thread; sends
// are serialised, and a send while the output is closed or being replaced goes
// to the old port before it closes, to the new one, or nowhere.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "routing/MidiOutput.h"

namespace kv {

// Called once per event on the input's thread: code MIM_DATA with the packed
// short message, or MIM_LONGDATA for system exclusive (param1 0).
using MidiInCallback = void (*)(void* context, uint32_t code, uint32_t param1);

struct MidiPortInfo {
    std::string name;  // shown in the device lists
    int api = 0;       // which MIDI system the port belongs to (implementation-defined)
    std::string id;    // what the implementation needs to open it again
};

class MidiDevices {
public:
    // clientName is the base of the program's own MIDI client name.
    explicit MidiDevices(std::string clientName = "Korvanta");
    ~MidiDevices();
    MidiDevices(const MidiDevices&) = delete;
    MidiDevices& operator=(const MidiDevices&) = delete;

    // Stable order: ALSA ports first, then JACK ports. The program's own ports
    // never appear. A MIDI system that cannot start adds no ports.
    std::vector<MidiPortInfo> InputPorts();
    std::vector<MidiPortInfo> OutputPorts();

    // Opens and starts the input; the callback is set before the port opens.
    // Closes any input open before. False when it cannot be opened.
    bool OpenInput(const MidiPortInfo& port, MidiInCallback callback, void* context);
    // Stops and closes the input; returns only when no callback runs.
    void CloseInput();

    // Opens the output. False when it cannot be opened (then none is open).
    bool OpenOutput(const MidiPortInfo& port);
    // Note off for every note sent and not yet turned off, then sustain off
    // and all notes off on the 16 channels; then closes the output.
    void ResetAndCloseOutput();

    // The engine's output: sends to the open port, or nowhere.
    MidiOutput& Output();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kv
