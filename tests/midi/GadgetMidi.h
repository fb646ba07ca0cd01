// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inside of a USB MIDI gadget (UsbGadget): its function's raw MIDI
// device, open both ways while the gadget is plugged in and read on a
// thread of its own from the start, as the device's firmware would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ArrivedMessages.h"

namespace kv::test {

class GadgetMidi {
public:
    explicit GadgetMidi(int card);
    ~GadgetMidi();
    GadgetMidi(const GadgetMidi&) = delete;
    GadgetMidi& operator=(const GadgetMidi&) = delete;
    bool Ok() const { return m_in >= 0 && m_out >= 0; }

    // Into the host, all of it (the write waits for room); false once the
    // device is gone.
    bool Write(const std::vector<uint8_t>& bytes);
    // The messages the host sent, packed (status | data1 << 8 | data2 << 16).
    std::vector<uint32_t> Received() const { return m_arrived.Packed(); }
    std::vector<std::chrono::steady_clock::time_point> ArrivalTimes() const { return m_arrived.Times(); }
    bool WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
        return m_arrived.WaitFor(count, timeout);
    }
    void Clear() { m_arrived.Clear(); }

private:
    void Read();

    int m_in = -1;
    int m_out = -1;
    std::thread m_reader;
    bool m_stop = false;  // under m_stopMutex
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    ArrivedMessages m_arrived;
};

}  // namespace kv::test
