// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the main window routes with, apart from its widgets: the settings
// record, the mapping table that reads it, the monitor queue and the MIDI
// routing (engine, timers, ports).
//
// Opening the MIDI clients takes a good part of start-up (the JACK client
// also makes the first, slow listing of the server's ports when it checks
// its name) and needs no display, so the routing is built on a thread of its
// own from construction on, while the toolkit connects to the display and
// the window builds its widgets; Routing() waits for it.

#include <optional>
#include <string>
#include <thread>

#include "midi/MidiRouting.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/SetupData.h"

namespace kv {

class RoutingCore {
public:
    // clock gives the monitor lines their times (tests give their own).
    explicit RoutingCore(std::string midiClientName, MonitorClock clock = &SystemMonitorClock);
    ~RoutingCore();
    RoutingCore(const RoutingCore&) = delete;
    RoutingCore& operator=(const RoutingCore&) = delete;

    // User-interface thread; the first call waits until the routing is built.
    MidiRouting& Routing();
    // Closes the MIDI clients now, for a process that ends without running
    // destructors; Routing() must not be called afterwards.
    void CloseRouting();

    SetupData setup{};
    AssignTable table{setup};
    MonitorQueue monitor;  // before m_builder, which starts the MIDI threads

private:
    std::optional<MidiRouting> m_routing;
    std::thread m_builder;
};

}  // namespace kv
