// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own client on the ALSA sequencer: one input and one output
// port, connected to the chosen ports by subscription, and the sequencer's
// announcements of clients and ports that come and go.
//
// One thread of its own reads the client's input: MIDI from the subscribed
// port goes to the input callback, announcements are counted and wake the
// user-interface thread, and sends queued by threads that must not call
// ALSA (JACK's process thread) are written out. Sends from any other thread
// are written at once by whichever sender finds the output free; a sender
// that finds it busy leaves its message in a lock-free queue for the one
// writing, so nobody waits and the wire order is the queue's order.
//
// Without an ALSA sequencer (containers, CI) nothing works and no port is
// listed.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "concurrent/BoundedQueue.h"
#include "concurrent/WakeEvent.h"
#include "midi/MidiInCallback.h"
#include "midi/MidiParser.h"
#include "midi/MidiPortOutput.h"
#include "routing/MonitorSink.h"

namespace kv {

class AlsaSeqClient final : public MidiPortOutput {
public:
    // Events the client's input holds in the kernel: the largest the
    // sequencer allows, so that a burst waits there instead of being lost.
    static constexpr int kInputPool = 2000;
    static constexpr uint32_t kSendQueue = 8192;
    // Sends made while the client's thread handles a few waiting input
    // events go out together in one write: the thread then outruns any
    // sender, and the bursts stay far below what a receiver's input holds.
    static constexpr size_t kWriteBatch = 32;
    // Ports subscribed to the own output that each get their own copy of a
    // message, so that one whose input is full refuses only its own.
    static constexpr size_t kMaxReceivers = 32;
    // A reset (panic, a switch) goes out in rounds: a raw MIDI port's
    // bridge in the kernel drops what does not fit its buffer and says it
    // was sent, so no round outruns a MIDI cable (31,250 baud: 32 messages
    // of 3 bytes take 31 ms).
    static constexpr uint32_t kResetPerRound = 32;
    static constexpr int kResetRoundMs = 31;
    static_assert(kResetPerRound <= kWriteBatch);

    // baseName, or baseName-2, -3... when a client of that name is already
    // there: the sequencer does not rename clients, and the own ports are
    // told apart by the client name.
    explicit AlsaSeqClient(const std::string& baseName);
    ~AlsaSeqClient() override;
    AlsaSeqClient(const AlsaSeqClient&) = delete;
    AlsaSeqClient& operator=(const AlsaSeqClient&) = delete;

    bool Available() const noexcept { return m_seq != nullptr; }
    const std::string& ClientName() const noexcept { return m_name; }
    int ClientId() const noexcept { return m_clientId; }

    // Ports of other clients that send (sources) or receive, in the
    // sequencer's order, named "client:port client#:port#". A name also
    // identifies the port for opening.
    std::vector<std::string> PortNames(bool sources) const;
    // The name the open input's (output's) port has now, found by its
    // address: its program may have renamed it, which the kernel does not
    // announce. Empty when none is open or it is gone.
    std::string PeerNameNow(bool input) const;

    // User-interface thread. Subscribes the own input to the port; the
    // callback is set before. False when the port is not there.
    bool OpenInput(const std::string& port, MidiInCallback callback, void* context);
    // A subscription that is already there (a patchbay made it) counts as
    // connected; only one made here is ended again.
    // Unsubscribes; returns once no callback runs and nothing that arrived
    // before is handed on any more.
    void CloseInput();
    // False once the subscribed port or its client went away.
    bool InputConnected() const noexcept { return m_inConnected.load(std::memory_order_acquire); }

    bool OpenOutput(const std::string& port);
    // Only once no send can reach this output any more: writes what is
    // queued, then unsubscribes.
    void CloseOutput();
    bool OutputOpen() const noexcept { return m_outOpen.load(std::memory_order_acquire); }
    // Writes what senders queued and returns once nothing is being written,
    // so that the record of notes is final (no new sends may come).
    void FlushSends() noexcept;
    // The reset (NoteTracker::NextResetMessage) goes out on the client's
    // thread after every send made before, kResetPerRound messages each
    // kResetRoundMs; each shown through shownIn (may be null) as it goes.
    // StartReset returns at once and takes over from a reset under way;
    // ResetAndCloseOutput waits for the whole of it (bounded), then closes.
    void StartReset(MonitorSink* shownIn) noexcept;
    bool ResetDone() const noexcept { return !m_resetActive.load(std::memory_order_acquire); }
    void ResetAndCloseOutput();
    bool OutputConnected() const noexcept { return m_outConnected.load(std::memory_order_acquire); }

    // Any thread; never waits, never allocates. False when the message was
    // not taken (no output, queue full); a message taken but refused by the
    // sequencer later is shown through the loss sink.
    bool SendShort(uint32_t packed, size_t length) noexcept override;
    // Sends from a thread for which this says true are only queued, and
    // the client's own thread writes them (JACK's process thread must not
    // make ALSA calls). It is woken once, when that thread's JACK cycle
    // ends (MidiSendScheduler::EndCycle).
    using DeferPredicate = bool (*)(const void* context) noexcept;
    void DeferSendsWhen(DeferPredicate predicate, const void* context) noexcept;

    // Unsent messages (OUT list) and messages lost before the input could
    // read them (IN list) are shown through sink; it must outlive this.
    void ReportLossesTo(MonitorSink* sink) noexcept { m_lossSink.store(sink, std::memory_order_release); }

    // Announcements seen (clients and ports started, changed, ended,
    // subscriptions), and ports or clients ended among them.
    uint64_t PortChanges() const noexcept { return m_changes.load(std::memory_order_acquire); }
    uint64_t PortsGone() const noexcept { return m_gone.load(std::memory_order_acquire); }
    // Readable once PortChanges() moved since ConsumeChange(); -1 without a sequencer.
    int ChangeFd() const noexcept { return Available() ? m_changed.Fd() : -1; }
    void ConsumeChange() noexcept { m_changed.Consume(); }

    // Kernel input pool this client got, and events it read (statistics).
    int InputPool() const noexcept { return m_inputPool; }

private:
    enum class Command : uint32_t { None, Sync };
    // A message in a write, and whether the chosen port refused its copy.
    struct Batched {
        uint32_t packed;
        bool refused;
    };

    bool FindPort(const std::string& name, bool source, snd_seq_addr_t& address) const;
    void Run();
    void HandleEvent(const snd_seq_event_t& event) noexcept;
    void HandleAnnouncement(const snd_seq_event_t& event) noexcept;
    void ReportInputLoss() noexcept;
    // Writes every queued message, unless another thread is at it.
    void DrainSends() noexcept;
    // The writer's: the ports subscribed to the own output, looked up again
    // after a subscription changed.
    void RefreshReceivers() noexcept;
    // The writer's: puts a copy of event for every receiver in the output
    // buffer, writing what it holds when it is full.
    void BufferForReceivers(snd_seq_event_t& event, Batched* batch, size_t index) noexcept;
    // Writes the output buffer; a copy refused is dropped, never written
    // again, and the rest still goes out.
    void WriteBuffered(Batched* batch) noexcept;
    // The writer's: the messages' copies in one write; then the record of
    // notes, and the messages the chosen port refused shown as unsent.
    void WriteBatch(Batched* batch, size_t count, MonitorSink* shownIn) noexcept;
    void WriteResetRound() noexcept;
    void StopReset() noexcept;
    // The client's thread: handles what one read brings, then writes the
    // sends it caused in one go.
    void ReadBatches() noexcept;
    // False when it found nothing to write.
    bool WriteQueuedTogether() noexcept;
    bool Encode(uint32_t packed, snd_seq_event_t& event) noexcept;
    void ReportUnsent(uint32_t count) noexcept;
    // Returns once the client's thread has gone round its loop once.
    void SyncWithThread();
    static bool SameAddress(const snd_seq_addr_t& a, const snd_seq_addr_t& b) noexcept {
        return a.client == b.client && a.port == b.port;
    }

    std::string m_name;
    snd_seq_t* m_seq = nullptr;
    int m_clientId = -1;
    int m_inPort = -1;
    int m_outPort = -1;
    int m_inputPool = 0;

    // Input, read by the client's thread.
    std::atomic<MidiInCallback> m_callback{nullptr};
    std::atomic<void*> m_context{nullptr};
    snd_seq_addr_t m_inPeer{};  // user-interface thread's
    bool m_inMine = false;       // the subscription was made here
    std::atomic<uint32_t> m_inPeerPacked{0};
    std::atomic<bool> m_inConnected{false};
    MidiParser m_parser;
    snd_midi_event_t* m_decoder = nullptr;
    unsigned int m_lostSeen = 0;

    // Output.
    snd_seq_addr_t m_outPeer{};
    bool m_outMine = false;
    std::atomic<uint32_t> m_outPeerPacked{0};
    std::atomic<bool> m_outOpen{false};
    std::atomic<bool> m_outConnected{false};
    BoundedQueue<uint32_t> m_sends{kSendQueue};
    std::atomic<bool> m_writing{false};
    snd_midi_event_t* m_encoder = nullptr;  // the writer's
    std::atomic<bool> m_receiversStale{true};
    snd_seq_addr_t m_receivers[kMaxReceivers]{};  // the writer's
    size_t m_receiverCount = 0;
    size_t m_eventsPut = 0;      // copies buffered in this write
    struct CopyOwner {
        uint8_t message;   // in the batch
        uint8_t receiver;  // in m_receivers
    };
    CopyOwner m_copyOwner[kWriteBatch * kMaxReceivers]{};
    // Reset rounds, written by the client's thread.
    std::atomic<bool> m_resetActive{false};
    uint32_t m_resetCursor = 0;
    MonitorSink* m_resetShownIn = nullptr;
    std::atomic<DeferPredicate> m_deferWhen{nullptr};
    std::atomic<const void*> m_deferContext{nullptr};
    std::atomic<MonitorSink*> m_lossSink{nullptr};

    // Announcements and the thread.
    std::atomic<uint64_t> m_changes{0};
    std::atomic<uint64_t> m_gone{0};
    WakeEvent m_changed;
    WakeEvent m_wakeThread;
    std::atomic<uint64_t> m_syncRequested{0};
    std::atomic<uint64_t> m_syncDone{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace kv
