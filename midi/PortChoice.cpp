#include "midi/PortChoice.h"

#include <algorithm>
#include <utility>

namespace kv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

bool FormsLoop(const PortId& source, const PortId& destination) {
    if (source.api != destination.api || source.api == 0) return false;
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
