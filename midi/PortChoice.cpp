// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/PortChoice.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// PipeWire's bridge keeps letters, digits and " /_:()[]" of a name and
// writes '-' for anything else.
std::string BridgeClean(std::string name) {
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
                          std::string_view(" /_:()[]").find(c) != std::string_view::npos;
        if (!kept) c = '-';
    }
    return name;
}

}  // namespace

std::string AlsaStableName(const std::string& name) {
    // " <digits>:<digits>" at the very end.
    size_t end = name.size();
    size_t i = end;
    while (i > 0 && IsDigit(name[i - 1])) --i;
    if (i == end || i == 0 || name[i - 1] != ':') return name;
    end = --i;
    while (i > 0 && IsDigit(name[i - 1])) --i;
    if (i == end || i == 0 || name[i - 1] != ' ') return name;
    return name.substr(0, i - 1);
}

bool SamePort(const PortId& stored, const PortId& listed) {
    if (stored.api != listed.api) return false;
    if (stored.name == listed.name) return true;
    return stored.api == kMidiApiAlsa && AlsaStableName(stored.name) == AlsaStableName(listed.name);
}

int FindPort(const std::vector<PortId>& ports, const PortId& wanted) {
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i] == wanted) return static_cast<int>(i);
    for (size_t i = 0; i < ports.size(); ++i)
        if (SamePort(wanted, ports[i])) return static_cast<int>(i);
    return -1;
}

bool BridgesAlsaPort(const std::string& jackPort, const std::string& alsaPort, bool source) {
    // "Midi-Bridge:" then, where PipeWire is told to, "[client:port] ", then
    // the client's name and the port's (less the client's name where it
    // starts with it), then " (capture)" or " (playback)".
    const std::string bridge = "Midi-Bridge:";
    const std::string side = source ? " (capture)" : " (playback)";
    if (!StartsWith(jackPort, bridge) || jackPort.size() < bridge.size() + side.size() ||
        jackPort.compare(jackPort.size() - side.size(), side.size(), side) != 0)
        return false;
    std::string body = jackPort.substr(bridge.size(), jackPort.size() - bridge.size() - side.size());
    const std::string stable = AlsaStableName(alsaPort);
    if (body.size() > 1 && body[0] == '[') {
        const size_t close = body.find("] ");
        if (close == std::string::npos) return false;
        // The numbers are the ALSA port's own, when its name carries them.
        const std::string numbers = body.substr(1, close - 1);
        if (stable.size() < alsaPort.size() && alsaPort.substr(stable.size() + 1) != numbers) return false;
        body.erase(0, close + 2);
    }
    // The client's name may hold a ':' itself: each split is a reading.
    for (size_t colon = stable.find(':'); colon != std::string::npos; colon = stable.find(':', colon + 1)) {
        const std::string client = stable.substr(0, colon);
        std::string port = stable.substr(colon + 1);
        if (StartsWith(port, client)) port.erase(0, client.size());
        if (BridgeClean(client + port) == body) return true;
    }
    return false;
}

int FirstInputWithoutLoop(const std::vector<PortId>& inputs, const PortId& output) {
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!FormsLoop(inputs[i], output)) return static_cast<int>(i);
    return -1;
}

bool FormsLoop(const PortId& source, const PortId& destination) {
    if (source.api == 0 || destination.api == 0) return false;
    if (source.api == kMidiApiJack && destination.api == kMidiApiAlsa)
        return BridgesAlsaPort(source.name, destination.name, true);
    if (source.api == kMidiApiAlsa && destination.api == kMidiApiJack)
        return BridgesAlsaPort(destination.name, source.name, false);
    if (source.api != destination.api) return false;
    if (source.name == destination.name) return true;
    const std::string capture = "(capture)";
    const size_t at = source.name.find(capture);
    if (at == std::string::npos) return false;
    std::string playback = source.name;
    playback.replace(at, capture.size(), "(playback)");
    return playback == destination.name;
}

void PortChoice::Start(std::vector<PortId> ports, const std::optional<StoredPort>& stored, int32_t recordIndex) {
    m_ports = std::move(ports);
    m_open = false;
    m_retry = false;
    m_missing = false;
    m_kind = Kind::None;
    m_recordIndex = recordIndex;
    const auto count = static_cast<int32_t>(m_ports.size());
    if (stored && stored->index == recordIndex && (stored->port.api != 0 || m_withSimulator)) {
        if (stored->port.api == 0) {
            m_kind = Kind::Simulator;
        } else {
            m_kind = Kind::Port;
            m_chosen = stored->port;
            const int found = FindPort(m_ports, m_chosen);
            m_missing = found < 0;
            if (!m_missing) m_chosen = m_ports[static_cast<size_t>(found)];
        }
    } else if (recordIndex >= 0 && recordIndex < count) {
        m_kind = Kind::Port;
        m_chosen = m_ports[static_cast<size_t>(recordIndex)];
    } else if (recordIndex >= count && m_withSimulator) {
        m_kind = Kind::Simulator;
    }
    Rebuild();
}

void PortChoice::Pick(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_labels.size()) return;
    m_open = false;
    m_retry = false;
    if (IsSimulatorEntry(index)) {
        m_kind = Kind::Simulator;
        m_missing = false;
    } else {
        // A port, or the entry of the missing one.
        m_kind = Kind::Port;
        m_missing = static_cast<size_t>(index) >= m_ports.size();
        if (!m_missing) m_chosen = m_ports[static_cast<size_t>(index)];
    }
    Rebuild();
}

PortChoice::Action PortChoice::Update(std::vector<PortId> ports) {
    m_ports = std::move(ports);
    Action action = Action::None;
    if (m_kind == Kind::Port) {
        // Twins noted while the chosen port was there are never taken in its
        // place, only a port of its name that comes after.
        int found = -1;
        for (size_t i = 0; i < m_ports.size() && found < 0; ++i)
            if (m_ports[i] == m_chosen) found = static_cast<int>(i);
        for (size_t i = 0; i < m_ports.size() && found < 0; ++i)
            if (SamePort(m_chosen, m_ports[i]) &&
                std::find(m_twins.begin(), m_twins.end(), m_ports[i]) == m_twins.end())
                found = static_cast<int>(i);
        if (found >= 0) {
            const PortId listed = m_ports[static_cast<size_t>(found)];
            if (m_missing || Waiting())
                action = Action::Open;
            else if (m_open && listed != m_chosen)
                action = Action::Reopen;
            m_chosen = listed;
            m_missing = false;
        } else if (!m_missing) {
            m_missing = true;
            if (m_open) action = Action::Close;
        }
    }
    if (action != Action::None) m_retry = true;
    Rebuild();
    return action;
}

void PortChoice::Lost() {
    if (m_kind != Kind::Port) return;
    m_missing = true;
    m_open = false;
}

bool PortChoice::IsSimulatorEntry(int index) const {
    return m_withSimulator && index >= 0 && static_cast<size_t>(index) + 1 == m_labels.size();
}

std::optional<StoredPort> PortChoice::ToStore() const {
    if (m_kind == Kind::Simulator) return StoredPort{m_recordIndex, PortId{}};
    if (m_kind == Kind::Port) return StoredPort{m_recordIndex, m_chosen};
    return std::nullopt;
}

void PortChoice::Rebuild() {
    m_labels.clear();
    for (const PortId& port : m_ports) m_labels.push_back(port.name);
    m_selected = -1;
    if (m_kind == Kind::Port) {
        if (m_missing) {
            m_selected = static_cast<int>(m_labels.size());
            m_labels.push_back(NotConnectedLabel(m_chosen.name));
        } else {
            m_selected = FindPort(m_ports, m_chosen);
        }
    }
    if (m_withSimulator) {
        m_labels.push_back(kSimulatorLabel);
        if (m_kind == Kind::Simulator) m_selected = static_cast<int>(m_labels.size()) - 1;
    }
    // With nothing selected the record keeps what it held.
    if (m_selected >= 0) m_recordIndex = m_selected;
    // While the chosen port is there, the other ports of its name are twins.
    if (m_kind == Kind::Port && !m_missing) {
        m_twins.clear();
        for (const PortId& port : m_ports)
            if (port != m_chosen && SamePort(m_chosen, port)) m_twins.push_back(port);
    }
}

}  // namespace kv
