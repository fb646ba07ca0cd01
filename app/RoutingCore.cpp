// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RoutingCore.h"

#include <utility>

namespace kv {

RoutingCore::RoutingCore(std::string midiClientName, MonitorClock clock)
    : monitor(MonitorQueue::kDefaultCapacity, clock),
      m_builder([this, name = std::move(midiClientName)] { m_routing.emplace(table, monitor, name); }) {}

RoutingCore::~RoutingCore() {
    if (m_builder.joinable()) m_builder.join();
}

void RoutingCore::CloseRouting() {
    if (m_builder.joinable()) m_builder.join();
    m_routing.reset();
}

MidiRouting& RoutingCore::Routing() {
    if (m_builder.joinable()) m_builder.join();
    return *m_routing;
}

}  // namespace kv
