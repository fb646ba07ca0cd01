// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One side's device choice (IN or OUT) kept by port name while the ports of
// the MIDI systems come and go. Pure logic: it is given the ports listed now
// and says what the list shows, what is selected, what the settings record
// holds, and when the caller must open or close the chosen port.
//
// The list shows the current ports in their order; a chosen port that is not
// there follows them as an entry marked as not connected; the input list
// ends with the simulator item. The record keeps the position of the
// selected entry, so that a missing port stands where a list without it has
// the simulator (input) or nothing (output): a reader that knows only the
// record never opens another port in its place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "routing/TranslatableText.h"

namespace kv {

// Port backends.
constexpr int kMidiApiAlsa = 1;
constexpr int kMidiApiJack = 2;
constexpr int kMidiApiWinMm = 3;

// A port as listed: backend and full name ("client:port" on JACK; RtMidi's
// "client:port client#:port#" on ALSA).
struct PortId {
    int api = 0;
    std::string name;
    bool operator==(const PortId&) const = default;
};

// A side's choice as stored beside the settings record: the record index it
// was written with, and the port (api 0: the input simulator).
struct StoredPort {
    int32_t index = 0;
    PortId port;
    bool operator==(const StoredPort&) const = default;
};

// Both sides' choices as stored; a side without one falls back to the record.
struct PortNames {
    std::optional<StoredPort> in;
    std::optional<StoredPort> out;
    bool operator==(const PortNames&) const = default;
};

// An ALSA port name without the client and port numbers at its end, which
// the sequencer hands out anew when a device is plugged in again.
std::string AlsaStableName(const std::string& name);
// True when listed is the port stored: JACK names must be equal; ALSA names
// equal once their numbers are left out.
bool SamePort(const PortId& stored, const PortId& listed);
// Position of the port in the list: an exact match first, else the first
// port that SamePort accepts; -1 when there is none.
int FindPort(const std::vector<PortId>& ports, const PortId& wanted);
// True when what goes out to destination comes straight back from source:
// one port listed on both sides (an ALSA through port, a duplex port), or
// the capture and playback sides of one JACK device ("... (capture)" and
// "... (playback)", as PipeWire's bridge names "Midi Through"). A port of
// PipeWire's bridge to the ALSA sequencer ("Midi-Bridge:...") counts as the
// ALSA port it stands for.
bool FormsLoop(const PortId& source, const PortId& destination);
// True when jackPort is a port of PipeWire's bridge standing for alsaPort (an
// ALSA name as listed): its capture side for a source, its playback side for
// a destination.
bool BridgesAlsaPort(const std::string& jackPort, const std::string& alsaPort, bool source);
// The first of inputs that forms no loop with output; -1 when each does.
int FirstInputWithoutLoop(const std::vector<PortId>& inputs, const PortId& output);

class PortChoice {
public:
    enum class Kind { None, Simulator, Port };
    // What the caller must do after the ports changed.
    enum class Action { None, Open, Close, Reopen };

    // The labels are the source texts: the window shows them translated
    // under the context kLabelContext.
    static constexpr const char* kLabelContext = "kv::PortChoice";
    static constexpr const char* kSimulatorLabel = KV_TRANSLATE_NOOP("kv::PortChoice", "入力シミュレーター");
    // First in the label, so a drop-down too narrow for a long name still shows it.
    static constexpr const char* kNotConnectedMark = KV_TRANSLATE_NOOP("kv::PortChoice", "(未接続) ");
    static std::string NotConnectedLabel(const std::string& name) { return kNotConnectedMark + name; }

    explicit PortChoice(bool withSimulator) : m_withSimulator(withSimulator) {}

    // Start-up. A stored port counts only when it was written together with
    // the record index read now; otherwise the index decides as it always
    // did: input positions beyond the list fall back to the simulator (and
    // the record is corrected), an output position beyond it selects
    // nothing, a negative one selects nothing on either side.
    void Start(std::vector<PortId> ports, const std::optional<StoredPort>& stored, int32_t recordIndex);

    // The user picked entry index of the list (as shown last).
    void Pick(int index);

    // The ports listed now. Open: the chosen port is back and is to be
    // opened. Close: the chosen open port went away; its notes cannot be
    // turned off any more. Reopen: the open port went away and came back
    // under new ALSA numbers; close the old one as for Close, open this one.
    // A port of the same name that was listed while the chosen one was there
    // (a second device of the same kind) never takes its place.
    Action Update(std::vector<PortId> ports);

    // The caller found the open port gone although a port of its name is
    // listed (it went and came back between two looks) and has closed it:
    // the next Update opens it again.
    void Lost();

    // The caller's report on the chosen port: opened, or closed / failed.
    void SetOpen(bool open) {
        m_open = open;
        if (open) m_retry = false;
    }
    // True while a port that came back could not be opened yet (a JACK
    // client that registers its ports before it is active refuses
    // connections): every Update says Open again until it opens.
    bool Waiting() const { return m_retry && m_kind == Kind::Port && !m_missing && !m_open; }
    bool IsOpen() const { return m_open; }

    Kind ChoiceKind() const { return m_kind; }
    // The chosen port, with its name as listed now when it is there.
    const PortId& Chosen() const { return m_chosen; }
    bool Missing() const { return m_kind == Kind::Port && m_missing; }

    // The list's entries, for showing; the ports behind them.
    const std::vector<std::string>& Labels() const { return m_labels; }
    const std::vector<PortId>& Ports() const { return m_ports; }
    bool IsSimulatorEntry(int index) const;
    // -1: no selection.
    int Selected() const { return m_selected; }
    int32_t RecordIndex() const { return m_recordIndex; }
    // What is stored beside the record; nothing when no entry is selected.
    std::optional<StoredPort> ToStore() const;

private:
    void Rebuild();

    bool m_withSimulator;
    std::vector<PortId> m_ports;
    Kind m_kind = Kind::None;
    PortId m_chosen;
    bool m_missing = false;
    bool m_open = false;
    bool m_retry = false;
    std::vector<std::string> m_labels;
    // Ports of the chosen one's name (other numbers) listed while it was there.
    std::vector<PortId> m_twins;
    int m_selected = -1;
    int32_t m_recordIndex = 0;
};

}  // namespace kv
