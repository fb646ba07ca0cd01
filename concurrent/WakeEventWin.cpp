// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/WakeEvent.h"

#include <windows.h>

namespace kv {

// Manual reset: the event stays set until the waiting side consumes it, so
// a signal between its wake-up and its look at the queue is never lost.
WakeEvent::WakeEvent() : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WakeEvent::~WakeEvent() {
    if (m_event != nullptr) ::CloseHandle(m_event);
}

void WakeEvent::Signal() noexcept {
    if (m_event != nullptr) ::SetEvent(m_event);
}

void WakeEvent::Consume() noexcept {
    if (m_event != nullptr) ::ResetEvent(m_event);
}

}  // namespace kv
