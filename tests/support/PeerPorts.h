// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening the program's ports on a peer's JACK port by its full name, as the
// port tests' routers do.

#include <optional>
#include <string>
#include <vector>

#include "midi/MidiDevices.h"
#include "routing/RoutingEngine.h"

namespace kv::test {

inline std::optional<MidiPortInfo> FindPort(const std::vector<MidiPortInfo>& ports, const std::string& id) {
    for (const MidiPortInfo& p : ports)
        if (p.id == id) return p;
    return std::nullopt;
}

// The engine's input on the peer's output port.
inline bool OpenPeerInput(MidiDevices& devices, const std::string& peerPort, RoutingEngine& engine) {
    const auto port = FindPort(devices.InputPorts(), peerPort);
    return port && devices.OpenInput(*port, &RoutingEngine::MidiInProc, &engine);
}

// The engine's output on the peer's input port.
inline bool OpenPeerOutput(MidiDevices& devices, const std::string& peerPort) {
    const auto port = FindPort(devices.OutputPorts(), peerPort);
    return port && devices.OpenOutput(*port);
}

}  // namespace kv::test
