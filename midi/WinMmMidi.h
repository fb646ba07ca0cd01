// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MIDI through the Windows multimedia services: the device lists, one open
// input and one open output.
//
// The input callback (WinMM's thread) is the MIDI path: it hands each short
// message on as it is, counts each system exclusive message once as long
// data, and takes no lock, allocates nothing and never waits. System
// exclusive arrives in a few prepared buffers; WinMM forbids giving them back
// from inside the callback, so a helper thread of this class queues them
// again once the callback has woken it.
//
// Sends from any thread are serialised as on the ALSA client: whoever finds
// the output free writes what is queued, a sender that finds it busy leaves
// its message in a lock-free queue, so nobody waits and the wire order is the
// queue's order.
//
// WinMM announces no devices coming or going: Rescan() looks at the lists
// again (on WM_DEVICECHANGE and on a slow timer) and counts what changed.
// Devices are listed by name, twins told apart as TwinNames describes.

#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concurrent/BoundedQueue.h"
#include "midi/MidiInCallback.h"
#include "midi/MidiOpenError.h"
#include "midi/MidiPortOutput.h"
#include "midi/TwinNames.h"
#include "routing/MonitorSink.h"

namespace kv {

class WinMmMidi final : public MidiPortOutput {
public:
    // System exclusive buffers given to the input: enough that a burst of
    // dumps keeps one free while the helper thread gives the others back.
    static constexpr size_t kSysexBuffers = 8;
    static constexpr DWORD kSysexBufferSize = 1024;
    static constexpr uint32_t kSendQueue = 8192;
    // The reset goes out in bursts with a pause after each, about as fast as
    // a DIN port carries it (3 bytes at 31250 baud: about 1 ms a message), so
    // that a device with a small buffer does not drop the tail.
    static constexpr uint32_t kResetBurst = 16;
    static constexpr DWORD kResetPauseMs = 16;

    // What the input and output met, counted where it happened.
    struct Counts {
        uint64_t shortIn = 0;     // MIM_DATA handed on
        uint64_t longIn = 0;      // system exclusive messages begun (long data)
        uint64_t errorsIn = 0;    // MIM_ERROR: invalid messages
        uint64_t longErrorsIn = 0;  // MIM_LONGERROR: broken system exclusive
        uint64_t sendErrors = 0;  // midiOutShortMsg refused
    };

    WinMmMidi();
    ~WinMmMidi() override;
    WinMmMidi(const WinMmMidi&) = delete;
    WinMmMidi& operator=(const WinMmMidi&) = delete;

    // User-interface thread, as every member below but SendShort.
    // The labels of the devices as last looked at, in WinMM's order.
    std::vector<std::string> PortNames(bool inputs) const { return inputs ? m_inLabels : m_outLabels; }
    // Reads both lists again. True when a label came or went; ListChanges()
    // then moved, and DevicesGone() too when a label went. An open device
    // whose label is no longer listed is not connected any more.
    bool Rescan();
    uint64_t ListChanges() const noexcept { return m_listChanges.load(std::memory_order_acquire); }
    uint64_t DevicesGone() const noexcept { return m_devicesGone.load(std::memory_order_acquire); }

    // Opens and starts the input listed as label; the callback is set before.
    // Closes any input open before. False when it cannot be opened, the
    // reason in InputError().
    bool OpenInput(const std::string& label, MidiInCallback callback, void* context);
    // Returns once no callback runs and none will.
    void CloseInput();
    bool InputOpen() const noexcept { return m_in != nullptr; }
    // False once the device closed on its own (MIM_CLOSE) or is no longer listed.
    bool InputConnected() const noexcept { return m_inConnected.load(std::memory_order_acquire); }
    MidiOpenError InputError() const noexcept { return m_inError; }
    MMRESULT InputResult() const noexcept { return m_inResult; }

    bool OpenOutput(const std::string& label);
    // Only once no send can reach this output any more: writes what is
    // queued, then closes. No reset (SendReset is the caller's).
    void CloseOutput();
    bool OutputOpen() const noexcept { return m_outOpen.load(std::memory_order_acquire); }
    // False once a send failed as on a device gone, or it is no longer listed.
    bool OutputConnected() const noexcept { return m_outConnected.load(std::memory_order_acquire); }
    MidiOpenError OutputError() const noexcept { return m_outError; }
    MMRESULT OutputResult() const noexcept { return m_outResult; }
    // Writes what senders queued and returns once nothing is being written.
    void FlushSends() noexcept;

    // Any thread; never waits, never allocates. False when the message was
    // not taken (no output, queue full); one taken but refused by WinMM
    // later is shown through the loss sink.
    bool SendShort(uint32_t packed, size_t length) noexcept override;

    // Note off for every note sent and not turned off, then sustain off and
    // all notes off on the 16 channels, paced (kResetBurst, kResetPauseMs),
    // after every send made so far. Each message shown through shownIn when
    // given (and an Unsent line for one not taken).
    void SendReset(MonitorSink* shownIn);
    // The same reset on a thread of its own, so that the window does not
    // stand still while it is paced out; returns at once. Called again
    // while one is under way, that one goes round once more for notes
    // sounding since. SendReset, CloseOutput and the destructor end one
    // still under way before they go on. shownIn must outlive the reset.
    void StartReset(MonitorSink* shownIn);
    bool ResetUnderWay() const;

    // Unsent messages (OUT list) and input errors (IN list, as lost
    // messages) are shown through sink; it must outlive this.
    void ReportLossesTo(MonitorSink* sink) noexcept { m_lossSink.store(sink, std::memory_order_release); }

    Counts Totals() const noexcept;

private:
    // The names WinMM gives, and the device identifier of each (a device
    // whose caps cannot be read is left out).
    struct RawList {
        std::vector<std::string> names;
        std::vector<UINT> ids;
    };
    struct RawLists {
        RawList in;
        RawList out;
    };
    static RawLists ReadLists();
    static MidiOpenError Classify(MMRESULT result) noexcept;
    // Position of label in the list as last looked at; -1 when not there.
    static int Find(const std::vector<std::string>& labels, const std::string& label);

    static void CALLBACK InProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                DWORD_PTR param2) noexcept;
    void OnInput(HMIDIIN handle, UINT message, DWORD_PTR param1) noexcept;
    void GiveBack(MIDIHDR* header) noexcept;
    void RunHelper();
    void RequeueReturned();
    // The paced reset; ends early once cancel is set.
    void PaceReset(MonitorSink* shownIn, const std::atomic<bool>& cancel);
    void RunStartedReset();
    void EndStartedReset();
    void DrainSends() noexcept;
    void WriteOne(uint32_t packed) noexcept;
    void ReportLoss(MonitorList list, MonitorKind kind) noexcept;
    static void Add(std::atomic<uint64_t>& counter) noexcept { counter.fetch_add(1, std::memory_order_relaxed); }

    // The lists as last looked at: what WinMM gave and the labels shown.
    RawLists m_raw;
    std::vector<std::string> m_inLabels;
    std::vector<std::string> m_outLabels;
    TwinNames m_inNames;
    TwinNames m_outNames;
    std::atomic<uint64_t> m_listChanges{0};
    std::atomic<uint64_t> m_devicesGone{0};

    // Input. The callback looks at the fields only between m_inBusy's
    // increment and decrement, and only while m_inEnabled.
    HMIDIIN m_in = nullptr;
    std::atomic<HMIDIIN> m_inLive{nullptr};
    std::string m_inLabel;
    std::string m_inRaw;
    std::atomic<MidiInCallback> m_callback{nullptr};
    std::atomic<void*> m_context{nullptr};
    std::atomic<bool> m_inEnabled{false};
    std::atomic<uint32_t> m_inBusy{0};
    std::atomic<bool> m_inConnected{false};
    MidiOpenError m_inError = MidiOpenError::None;
    MMRESULT m_inResult = MMSYSERR_NOERROR;
    std::array<MIDIHDR, kSysexBuffers> m_headers{};
    std::array<std::array<char, kSysexBufferSize>, kSysexBuffers> m_buffers{};
    std::array<std::atomic<bool>, kSysexBuffers> m_returned{};

    // The helper thread that gives the buffers back.
    HANDLE m_wakeHelper = nullptr;
    std::mutex m_requeueMutex;  // the helper's pass against closing; never on the MIDI path
    bool m_requeueOn = false;   // under m_requeueMutex
    std::atomic<bool> m_stopping{false};
    std::thread m_helper;

    // Output.
    HMIDIOUT m_out = nullptr;
    std::string m_outLabel;
    std::string m_outRaw;
    std::atomic<bool> m_outOpen{false};
    std::atomic<bool> m_outConnected{false};
    MidiOpenError m_outError = MidiOpenError::None;
    MMRESULT m_outResult = MMSYSERR_NOERROR;
    BoundedQueue<uint32_t> m_sends{kSendQueue};
    std::atomic<bool> m_writing{false};
    std::atomic<MonitorSink*> m_lossSink{nullptr};

    // A reset started by StartReset; user-interface thread and its own.
    mutable std::mutex m_resetMutex;
    bool m_resetUnderWay = false;         // under m_resetMutex
    bool m_resetAgain = false;            // under m_resetMutex
    MonitorSink* m_resetShownIn = nullptr;  // under m_resetMutex
    std::atomic<bool> m_resetCancel{false};
    std::thread m_resetThread;

    std::atomic<uint64_t> m_shortIn{0};
    std::atomic<uint64_t> m_longIn{0};
    std::atomic<uint64_t> m_errorsIn{0};
    std::atomic<uint64_t> m_longErrorsIn{0};
    std::atomic<uint64_t> m_sendErrors{0};
};

}  // namespace kv
