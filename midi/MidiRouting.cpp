// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiRouting.h"

#include <utility>

namespace kv {

MidiRouting::MidiRouting(const AssignTable& table, MonitorSink& monitor, std::string clientName)
    : m_monitor(monitor),
      m_timersBuilder([this] { m_timersPlace.emplace(); }),
      m_devices(m_output, std::move(clientName)),
      m_timers(BuiltTimers()),
      m_delayTimers(m_delayTimersPlace.emplace(m_timers, m_devices)),
      m_engine(m_enginePlace.emplace(table, m_output, m_delayTimers, monitor)) {}

void MidiRouting::Panic() {
    // Cancelled first, so no delayed note on can follow the reset; a note
    // off cancelled here is covered by the reset. A delayed note off the
    // input starts meanwhile keeps its cell.
    m_delayTimers.CancelAll();
    m_engine.ForgetCancelledNoteOffTimers();
    m_devices.SilenceOutput(m_monitor);
}

TimerService& MidiRouting::BuiltTimers() {
    m_timersBuilder.join();
    return *m_timersPlace;
}

}  // namespace kv
