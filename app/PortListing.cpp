// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PortListing.h"

#include <string>
#include <vector>

#include "app/ShellWord.h"
#include "concurrent/LineOutput.h"
#include "midi/MidiDevices.h"
#include "persist/PortNamesFile.h"

namespace kv {

namespace {

void PrintLine(std::FILE* out, std::FILE* notes, const char* option, const PortId& port) {
    const std::string word = PortWord(port);
    // A name the command line could not give back (control characters, an
    // overlong one) is not offered as if it could.
    if (ParsePortWord(word) != port) {
        WriteText(notes, "korvanta: a port whose name no command line can give is left out\n");
        return;
    }
    // Every name whole: the command line is read back in UTF-16.
    WriteText(out, std::string(option) + ' ' + ShellWord(word) + '\n');
}

const char* NotReachedText(int api) {
    switch (api) {
        case kMidiApiJack: return "no JACK server is running: no JACK ports are listed";
        case kMidiApiAlsa: return "the ALSA sequencer cannot be opened here: no ALSA ports are listed";
        default: return "the MIDI system cannot be reached: its ports are not listed";
    }
}

}  // namespace

int ListPorts(std::FILE* out, std::FILE* notes) {
    MidiDevices devices;
    for (const int api : MidiDevices::Systems())
        if (!devices.SystemReached(api)) WriteText(notes, std::string("korvanta: ") + NotReachedText(api) + '\n');
    for (const MidiPortInfo& port : devices.InputPorts()) PrintLine(out, notes, "--in", {port.api, port.name});
    // The input list ends with the simulator, as in the window.
    PrintLine(out, notes, "--in", PortId{});
    for (const MidiPortInfo& port : devices.OutputPorts()) PrintLine(out, notes, "--out", {port.api, port.name});
    std::fflush(out);
    return 0;
}

}  // namespace kv
