#include "platform/MidiRouting.h"

#include <utility>

namespace kv {

MidiRouting::MidiRouting(const AssignTable& table, MonitorSink& monitor, std::string clientName)
    : m_devices(m_output, std::move(clientName)),
      m_engine(m_enginePlace.emplace(table, m_output, m_timers, monitor)) {}

}  // namespace kv
