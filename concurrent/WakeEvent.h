// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wakes a thread that waits in an event loop from any thread, the MIDI
// path's included: Signal() is one non-blocking write (POSIX) or SetEvent
// (Windows, one of the few calls a WinMM callback may make): no lock, no
// wait, no allocation. The waiting side watches Fd() for reading (POSIX) or
// waits on EventHandle() (Windows), then calls Consume().

namespace kv {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // -1 when the system gave no descriptor (always on Windows); Signal()
    // then does nothing on POSIX.
    int Fd() const noexcept { return m_readFd; }
    // A manual-reset event on Windows; null elsewhere.
    void* EventHandle() const noexcept { return m_event; }
    void Signal() noexcept;
    // Signals once the calling thread calls SignalDeferred(): a real-time
    // thread that hands over many messages in one cycle wakes their reader
    // once, at the cycle's end. A different event deferred before is
    // signalled at once.
    void SignalLater() noexcept;
    static void SignalDeferred() noexcept;
    // Clears the signalled state.
    void Consume() noexcept;

private:
    int m_readFd = -1;
    int m_writeFd = -1;  // the same as m_readFd for an eventfd
    void* m_event = nullptr;
};

}  // namespace kv
