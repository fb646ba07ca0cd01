#include "platform/MidiRouting.h"

#include <utility>

namespace kv {

MidiRouting::MidiRouting(const AssignTable& table, MonitorSink& monitor, std::string clientName)
    : m_timersBuilder([this] { m_timersPlace.emplace(); }),
      m_devices(m_output, std::move(clientName)),
      m_timers(BuiltTimers()),
      m_delayTimers(m_delayTimersPlace.emplace(m_timers, m_devices)),
      m_engine(m_enginePlace.emplace(table, m_output, m_delayTimers, monitor)) {}

TimerService& MidiRouting::BuiltTimers() {
    m_timersBuilder.join();
    return *m_timersPlace;
}

}  // namespace kv
