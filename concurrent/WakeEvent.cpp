// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/WakeEvent.h"

namespace kv {

namespace {
thread_local WakeEvent* t_deferred = nullptr;
}  // namespace

void WakeEvent::SignalLater() noexcept {
    if (t_deferred == this) return;
    if (t_deferred != nullptr) t_deferred->Signal();
    t_deferred = this;
}

void WakeEvent::SignalDeferred() noexcept {
    WakeEvent* const deferred = t_deferred;
    t_deferred = nullptr;
    if (deferred != nullptr) deferred->Signal();
}

}  // namespace kv
