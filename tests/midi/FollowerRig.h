// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The routing and its port follower without a window, as the program starts
// them, for tests against real MIDI systems: the window's ticks played by
// TickUntil.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "midi/MidiRouting.h"
#include "midi/PortFollower.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"

namespace kv::test {

struct FollowerRig {
    using Problem = PortFollower::Problem;

    // The routing and the follower; told holds what start-up found to tell.
    void Start(const std::string& clientName, const std::optional<PortNames>& stored = std::nullopt,
               bool firstRun = false) {
        routing.emplace(table, monitor, clientName);
        routing->Devices().ReportLossesTo(&monitor);
        follower.emplace(*routing, record, [this](Problem p) { told.push_back(p); });
        follower->ListPorts(stored, firstRun);
        follower->OpenChosen();
    }

    // Ticks as the window does: at once when the ALSA sequencer announces a
    // change, and whenever the follower asks for one.
    bool TickUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd fd{routing->Devices().AlsaChangeFd(), POLLIN, 0};
            if (::poll(&fd, fd.fd >= 0 ? 1 : 0, 10) > 0) {
                follower->AlsaChanged();
                follower->Tick();
            } else if (follower->NextLookMs() > 0) {
                follower->Tick();
            }
        }
        return true;
    }

    // Position of the port in the side's list, for a pick; -1 when not listed.
    static int EntryOf(const PortChoice& choice, const std::string& name) {
        const auto& ports = choice.Ports();
        const auto it = std::find_if(ports.begin(), ports.end(), [&](const PortId& p) { return p.name == name; });
        return it == ports.end() ? -1 : static_cast<int>(it - ports.begin());
    }

    std::vector<MonitorRecord> DrainMonitor() {
        std::vector<MonitorRecord> lines;
        monitor.Drain([&](const MonitorRecord& r) { lines.push_back(r); });
        return lines;
    }

    SetupData record{};
    AssignTable table{record};
    MonitorQueue monitor;
    std::vector<Problem> told;
    std::optional<MidiRouting> routing;
    std::optional<PortFollower> follower;
};

}  // namespace kv::test
