#include "app/RoutingCore.h"

#include <utility>

namespace kv {

RoutingCore::RoutingCore(std::string midiClientName)
    : m_builder([this, name = std::move(midiClientName)] {
          m_routing.emplace(table, monitor, name);
          // The first listing of JACK's ports walks the server's whole port
          // table (tens of milliseconds with jackd); here it costs the
          // window nothing.
          (void)m_routing->Devices().InputPorts();
      }) {}

RoutingCore::~RoutingCore() {
    if (m_builder.joinable()) m_builder.join();
}

MidiRouting& RoutingCore::Routing() {
    if (m_builder.joinable()) m_builder.join();
    return *m_routing;
}

}  // namespace kv
