// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The routing engine together with what it uses and what calls into it: the
// output it sends to, the one-shot timers that carry its delayed messages
// (the timer thread's, and the JACK client's frame clock inside the ports,
// chosen per delay by DelayTimers), and the MIDI ports whose input hands it
// messages.
//
// Destroying it is safe by itself, whatever is still open or pending. The
// members go in reverse order: first the ports (the input closes, so no new
// message and no new timer comes; the JACK client closes, and with it its
// frame clock, so no frame-clock timer fires any more; the output is reset
// and closed), then the timers (every pending one cancelled, every running
// callback finished), and only then the engine, and last the output that
// those callbacks send to. The timer callbacks left after the ports only
// send: they start, kill or look up no timer, so the dispatcher's way to the
// ports is never taken once they are gone.
// An orderly shutdown may do the same steps earlier; they are then no-ops.

#include <optional>
#include <string>
#include <thread>

#include "midi/DelayTimers.h"
#include "midi/MidiDevices.h"
#include "midi/SwitchableOutput.h"
#include "routing/AssignTable.h"
#include "routing/MonitorSink.h"
#include "routing/RoutingEngine.h"
#include "timing/TimerService.h"

namespace kv {

class MidiRouting {
public:
    // table and monitor must outlive this object. clientName as for MidiDevices.
    MidiRouting(const AssignTable& table, MonitorSink& monitor, std::string clientName = "Korvanta");
    MidiRouting(const MidiRouting&) = delete;
    MidiRouting& operator=(const MidiRouting&) = delete;

    RoutingEngine& Engine() noexcept { return m_engine; }
    MidiDevices& Devices() noexcept { return m_devices; }
    const MidiDevices& Devices() const noexcept { return m_devices; }
    TimerService& Timers() noexcept { return m_timers; }
    // The engine's timers: the frame clock for a delay started in the JACK
    // process callback with a JACK output, the timer thread otherwise.
    DelayTimers& EngineTimers() noexcept { return m_delayTimers; }

    // User-interface thread: the way out of stuck notes. Cancels every
    // delayed message still pending, then silences the open output (note
    // off for each sounding note, sustain off and all notes off on the 16
    // channels), each message shown as an OUT line. The ports stay open and
    // messages arriving from now on are routed as before.
    void Panic();

private:
    TimerService& BuiltTimers();

    MonitorSink& m_monitor;
    SwitchableOutput m_output;
    // The engine needs the timers to be built and must outlive them: its
    // place comes before theirs, and it is built in it once they exist.
    std::optional<RoutingEngine> m_enginePlace;
    // The timer pool is built on a thread of its own while the MIDI clients
    // open: both take a while at start, and neither needs the other.
    std::optional<TimerService> m_timersPlace;
    std::thread m_timersBuilder;
    // Built with the timer service; it only refers to it and to the ports.
    std::optional<DelayTimers> m_delayTimersPlace;
    MidiDevices m_devices;
    TimerService& m_timers;
    DelayTimers& m_delayTimers;
    RoutingEngine& m_engine;
};

}  // namespace kv
