// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/AlsaSeqClient.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "concurrent/RealtimePriority.h"
#include "concurrent/SpinThenWait.h"

namespace kv {

namespace {

// libasound prints its errors (no /dev/snd/seq in a container) unless told
// not to; the results of the calls say the same.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

uint32_t PackAddress(const snd_seq_addr_t& a) { return 1u << 16 | uint32_t{a.client} << 8 | a.port; }
bool IsAddress(uint32_t packed, const snd_seq_addr_t& a) { return packed != 0 && packed == PackAddress(a); }

// Ports a program lists for MIDI: those of other clients with subscription
// allowed in the direction asked, of a MIDI kind, and exported.
bool Listable(const snd_seq_port_info_t* port, bool source) {
    const unsigned caps = snd_seq_port_info_get_capability(port);
    const unsigned wanted = source ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                   : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) return false;
    const unsigned type = snd_seq_port_info_get_type(port);
    return (type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION)) != 0;
}

// "client:port client#:port#", the form stored names have always had.
std::string PortName(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
    const snd_seq_addr_t* a = snd_seq_port_info_get_addr(port);
    return std::string(snd_seq_client_info_get_name(client)) + ":" + snd_seq_port_info_get_name(port) + " " +
           std::to_string(a->client) + ":" + std::to_string(a->port);
}

snd_seq_addr_t Unpack(uint32_t packed) {
    snd_seq_addr_t a{};
    a.client = static_cast<unsigned char>(packed >> 8);
    a.port = static_cast<unsigned char>(packed);
    return a;
}

snd_seq_addr_t Address(int client, int port) {
    snd_seq_addr_t a{};
    a.client = static_cast<unsigned char>(client);
    a.port = static_cast<unsigned char>(port);
    return a;
}

// Subscribes dest to sender. 1: made here; 0: it was there already (a
// patchbay or aconnect made it), so it is not ours to end; -1: failed.
int Subscribe(snd_seq_t* seq, snd_seq_addr_t sender, snd_seq_addr_t dest) {
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    const int rc = snd_seq_subscribe_port(seq, sub);
    if (rc >= 0) return 1;
    // EBUSY also stands for an exclusive subscription of someone else's.
    return rc == -EBUSY && snd_seq_get_port_subscription(seq, sub) >= 0 ? 0 : -1;
}

bool Subscribed(snd_seq_t* seq, snd_seq_addr_t sender, snd_seq_addr_t dest) {
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    return snd_seq_get_port_subscription(seq, sub) >= 0;
}

// Visits every port of every client but the system's and this one.
template <typename Visit>
void ForEachPort(snd_seq_t* seq, int self, Visit&& visit) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) visit(client, port);
    }
}

}  // namespace

AlsaSeqClient::AlsaSeqClient(const std::string& baseName) : m_name(baseName) {
    static const bool quiet = (snd_lib_error_set_handler(&QuietAlsa), true);
    (void)quiet;
    if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        m_seq = nullptr;
        return;
    }
    m_clientId = snd_seq_client_id(m_seq);
    std::set<std::string> taken;
    {
        snd_seq_client_info_t* client;
        snd_seq_client_info_alloca(&client);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(m_seq, client) >= 0)
            if (snd_seq_client_info_get_client(client) != m_clientId) taken.insert(snd_seq_client_info_get_name(client));
    }
    for (int n = 2; taken.count(m_name) != 0; ++n) m_name = baseName + "-" + std::to_string(n);
    snd_seq_set_client_name(m_seq, m_name.c_str());

    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    m_inPort = snd_seq_create_simple_port(m_seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    m_outPort = snd_seq_create_simple_port(m_seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
    if (m_inPort < 0 || m_outPort < 0 || snd_midi_event_new(256, &m_decoder) < 0 ||
        snd_midi_event_new(16, &m_encoder) < 0) {
        if (m_decoder != nullptr) snd_midi_event_free(m_decoder);
        snd_seq_close(m_seq);
        m_seq = nullptr;
        return;
    }
    snd_midi_event_no_status(m_decoder, 1);  // every decoded message with its status byte

    // A burst waits in the kernel rather than being lost: the largest pool
    // it gives, and room to read much of it in one go.
    snd_seq_set_client_pool_input(m_seq, kInputPool);
    snd_seq_set_input_buffer_size(m_seq, kInputPool * sizeof(snd_seq_event_t));
    // A whole batch's copies fit, so that a write never waits for room.
    snd_seq_set_output_buffer_size(m_seq, (kWriteBatch * kMaxReceivers + 1) * sizeof(snd_seq_event_t));
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    if (snd_seq_get_client_pool(m_seq, pool) >= 0) m_inputPool = static_cast<int>(snd_seq_client_pool_get_input_pool(pool));
    snd_seq_client_info_t* self;
    snd_seq_client_info_alloca(&self);
    if (snd_seq_get_client_info(m_seq, self) >= 0) m_lostSeen = static_cast<unsigned>(snd_seq_client_info_get_event_lost(self));

    // Clients and ports coming and going arrive at the input port too.
    snd_seq_connect_from(m_seq, m_inPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    m_thread = std::thread([this] { Run(); });
}

AlsaSeqClient::~AlsaSeqClient() {
    if (m_seq == nullptr) return;
    CloseInput();
    CloseOutput();
    m_stopping.store(true, std::memory_order_release);
    m_wakeThread.Signal();
    if (m_thread.joinable()) m_thread.join();
    snd_midi_event_free(m_decoder);
    snd_midi_event_free(m_encoder);
    snd_seq_close(m_seq);
}

std::vector<std::string> AlsaSeqClient::PortNames(bool sources) const {
    std::vector<std::string> names;
    if (m_seq == nullptr) return names;
    ForEachPort(m_seq, m_clientId, [&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        if (Listable(port, sources)) names.push_back(PortName(client, port));
    });
    return names;
}

std::string AlsaSeqClient::PeerNameNow(bool input) const {
    const uint32_t packed = (input ? m_inPeerPacked : m_outPeerPacked).load(std::memory_order_acquire);
    if (m_seq == nullptr || packed == 0) return {};
    const snd_seq_addr_t peer = Unpack(packed);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(m_seq, peer.client, client) < 0 ||
        snd_seq_get_any_port_info(m_seq, peer.client, peer.port, port) < 0 || !Listable(port, input))
        return {};
    return PortName(client, port);
}

bool AlsaSeqClient::FindPort(const std::string& name, bool source, snd_seq_addr_t& address) const {
    bool found = false;
    ForEachPort(m_seq, m_clientId, [&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        if (!found && Listable(port, source) && PortName(client, port) == name) {
            address = *snd_seq_port_info_get_addr(port);
            found = true;
        }
    });
    return found;
}

bool AlsaSeqClient::OpenInput(const std::string& port, MidiInCallback callback, void* context) {
    CloseInput();
    snd_seq_addr_t peer{};
    if (m_seq == nullptr || callback == nullptr || !FindPort(port, true, peer)) return false;
    // The thread touches neither while no callback is set.
    m_parser.Reset();
    snd_midi_event_reset_decode(m_decoder);
    m_context.store(context, std::memory_order_relaxed);
    m_inPeer = peer;
    m_inPeerPacked.store(PackAddress(peer), std::memory_order_release);
    m_inConnected.store(true, std::memory_order_release);
    m_callback.store(callback, std::memory_order_release);
    const int made = Subscribe(m_seq, peer, Address(m_clientId, m_inPort));
    m_inMine = made > 0;
    if (made < 0) {
        CloseInput();
        return false;
    }
    return true;
}

void AlsaSeqClient::CloseInput() {
    if (m_seq == nullptr || m_inPeerPacked.load(std::memory_order_acquire) == 0) return;
    if (m_inMine) snd_seq_disconnect_from(m_seq, m_inPort, m_inPeer.client, m_inPeer.port);
    m_inMine = false;
    m_callback.store(nullptr, std::memory_order_release);
    m_inPeerPacked.store(0, std::memory_order_release);
    m_inConnected.store(false, std::memory_order_release);
    // What arrived before is read and dropped by the thread's next round.
    SyncWithThread();
}

void AlsaSeqClient::SyncWithThread() {
    const uint64_t ticket = m_syncRequested.fetch_add(1, std::memory_order_acq_rel) + 1;
    m_wakeThread.Signal();
    while (m_syncDone.load(std::memory_order_acquire) < ticket && m_thread.joinable()) std::this_thread::yield();
}

bool AlsaSeqClient::OpenOutput(const std::string& port) {
    CloseOutput();
    snd_seq_addr_t peer{};
    if (m_seq == nullptr || !FindPort(port, false, peer)) return false;
    const int made = Subscribe(m_seq, Address(m_clientId, m_outPort), peer);
    if (made < 0) return false;
    m_outMine = made > 0;
    m_receiversStale.store(true, std::memory_order_release);
    m_outPeer = peer;
    m_outPeerPacked.store(PackAddress(peer), std::memory_order_release);
    m_outConnected.store(true, std::memory_order_release);
    m_outOpen.store(true, std::memory_order_release);
    return true;
}

void AlsaSeqClient::CloseOutput() {
    if (m_seq == nullptr || !m_outOpen.exchange(false, std::memory_order_acq_rel)) return;
    StopReset();
    // What senders handed over goes out before the subscription ends.
    FlushSends();
    if (m_outMine) snd_seq_disconnect_to(m_seq, m_outPort, m_outPeer.client, m_outPeer.port);
    m_outMine = false;
    m_receiversStale.store(true, std::memory_order_release);
    m_outPeerPacked.store(0, std::memory_order_release);
    m_outConnected.store(false, std::memory_order_release);
}

void AlsaSeqClient::FlushSends() noexcept {
    if (m_seq == nullptr) return;
    DrainSends();
    SpinThenWait wait;
    while (!m_sends.Empty() || m_writing.load(std::memory_order_acquire)) {
        wait.Pause();
        DrainSends();
    }
}

void AlsaSeqClient::DeferSendsWhen(DeferPredicate predicate, const void* context) noexcept {
    m_deferContext.store(context, std::memory_order_relaxed);
    m_deferWhen.store(predicate, std::memory_order_release);
}

bool AlsaSeqClient::SendShort(uint32_t packed, size_t length) noexcept {
    if (length == 0 || !m_outOpen.load(std::memory_order_acquire)) return false;
    if (!m_sends.TryPush(packed)) return false;
    const DeferPredicate defer = m_deferWhen.load(std::memory_order_acquire);
    if (defer != nullptr && defer(m_deferContext.load(std::memory_order_relaxed))) {
        m_wakeThread.SignalLater();
        return true;
    }
    DrainSends();
    return true;
}

void AlsaSeqClient::DrainSends() noexcept {
    // Whoever finds the output free writes everything queued, its own
    // message and those of senders that found it busy meanwhile. Having let
    // go, it looks once more: a sender that queued just then may have found
    // it still busy.
    SpinThenWait wait;
    for (;;) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_writing.exchange(true, std::memory_order_acquire)) return;
        const bool wrote = WriteQueuedTogether();
        m_writing.store(false, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_sends.Empty()) return;
        // A sender has taken a place and not filled it yet; it may run at
        // a lower priority on this very processor.
        if (!wrote) wait.Pause();
    }
}

bool AlsaSeqClient::Encode(uint32_t packed, snd_seq_event_t& event) noexcept {
    const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16)};
    const size_t length = MidiParser::MessageLength(bytes[0]);
    snd_seq_ev_clear(&event);
    snd_midi_event_reset_encode(m_encoder);
    if (length == 0 || snd_midi_event_encode(m_encoder, bytes, static_cast<long>(length), &event) <= 0 ||
        event.type == SND_SEQ_EVENT_NONE)
        return false;
    snd_seq_ev_set_source(&event, m_outPort);
    snd_seq_ev_set_direct(&event);
    return true;
}

void AlsaSeqClient::ReportUnsent(uint32_t count) noexcept {
    if (MonitorSink* sink = m_lossSink.load(std::memory_order_acquire))
        sink->Append({MonitorList::Out, MonitorKind::Unsent, count});
}

void AlsaSeqClient::RefreshReceivers() noexcept {
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    const snd_seq_addr_t own = Address(m_clientId, m_outPort);
    snd_seq_query_subscribe_set_root(query, &own);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    m_receiverCount = 0;
    for (int i = 0; m_receiverCount < kMaxReceivers; ++i) {
        snd_seq_query_subscribe_set_index(query, i);
        if (snd_seq_query_port_subscribers(m_seq, query) < 0) break;
        m_receivers[m_receiverCount++] = *snd_seq_query_subscribe_get_addr(query);
    }
}

void AlsaSeqClient::BufferForReceivers(snd_seq_event_t& event, Batched* batch, size_t index) noexcept {
    for (size_t r = 0; r < m_receiverCount; ++r) {
        snd_seq_ev_set_dest(&event, m_receivers[r].client, m_receivers[r].port);
        if (snd_seq_event_output_buffer(m_seq, &event) < 0) {
            WriteBuffered(batch);
            if (snd_seq_event_output_buffer(m_seq, &event) < 0) {
                if (IsAddress(m_outPeerPacked.load(std::memory_order_acquire), m_receivers[r]))
                    batch[index].refused = true;
                continue;
            }
        }
        m_copyOwner[m_eventsPut++] = {static_cast<uint8_t>(index), static_cast<uint8_t>(r)};
    }
}

void AlsaSeqClient::WriteBuffered(Batched* batch) noexcept {
    // Each copy goes to one receiver, so the kernel stops a write at the
    // first copy refused (that receiver's input is full), having delivered
    // all before it. That copy is taken out, never written again, and the
    // rest goes on: the library alone would write it once more, then give
    // up on the rest for everyone.
    const uint32_t peer = m_outPeerPacked.load(std::memory_order_acquire);
    while (snd_seq_drain_output(m_seq) != 0) {
        const int left = snd_seq_event_output_pending(m_seq);
        if (left <= 0) break;
        const size_t at = m_eventsPut - static_cast<size_t>(left) / sizeof(snd_seq_event_t);
        if (at < m_eventsPut) {
            const CopyOwner owner = m_copyOwner[at];
            if (IsAddress(peer, m_receivers[owner.receiver])) batch[owner.message].refused = true;
        }
        if (snd_seq_extract_output(m_seq, nullptr) < 0) {
            snd_seq_drop_output_buffer(m_seq);
            break;
        }
    }
    m_eventsPut = 0;
}

void AlsaSeqClient::WriteBatch(Batched* batch, size_t count, MonitorSink* shownIn) noexcept {
    if (m_receiversStale.exchange(false, std::memory_order_acq_rel)) RefreshReceivers();
    for (size_t i = 0; i < count; ++i) {
        snd_seq_event_t event;
        if (Encode(batch[i].packed, event))
            BufferForReceivers(event, batch, i);
        else
            batch[i].refused = true;
    }
    WriteBuffered(batch);
    // A message counts as sent once the chosen port took it, whatever any
    // other receiver did.
    uint32_t unsent = 0;
    for (size_t i = 0; i < count; ++i) {
        if (batch[i].refused)
            ++unsent;
        else
            m_notes.Track(batch[i].packed);
        if (shownIn != nullptr) {
            shownIn->Append({MonitorList::Out, MonitorKind::Short, batch[i].packed});
            if (batch[i].refused) shownIn->Append({MonitorList::Out, MonitorKind::Unsent, 1});
        }
    }
    if (unsent > 0 && shownIn == nullptr) ReportUnsent(unsent);
}

bool AlsaSeqClient::WriteQueuedTogether() noexcept {
    Batched batch[kWriteBatch];
    for (bool wrote = false;; wrote = true) {
        size_t count = 0;
        uint32_t packed;
        while (count < kWriteBatch && m_sends.TryPop(packed)) batch[count++] = {packed, false};
        if (count == 0) return wrote;
        WriteBatch(batch, count, nullptr);
    }
}

void AlsaSeqClient::StartReset(MonitorSink* shownIn) noexcept {
    if (m_seq == nullptr || !m_outOpen.load(std::memory_order_acquire)) return;
    StopReset();
    m_resetCursor = 0;
    m_resetShownIn = shownIn;
    m_resetActive.store(true, std::memory_order_release);
    m_wakeThread.Signal();
}

void AlsaSeqClient::StopReset() noexcept {
    // A round ends by clearing the flag: seen set, a round may be under way.
    if (m_resetActive.exchange(false, std::memory_order_acq_rel)) SyncWithThread();
}

void AlsaSeqClient::ResetAndCloseOutput() {
    if (m_seq == nullptr || !m_outOpen.load(std::memory_order_acquire)) return;
    using Clock = std::chrono::steady_clock;
    const auto rounds = (static_cast<uint32_t>(m_notes.Count()) + 32) / kResetPerRound + 2;
    const auto deadline = Clock::now() + std::chrono::seconds(2) + std::chrono::milliseconds(kResetRoundMs) * rounds;
    StartReset(nullptr);
    while (!ResetDone() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CloseOutput();
}

void AlsaSeqClient::WriteResetRound() noexcept {
    // Sends made before go out first, so none is overtaken.
    WriteQueuedTogether();
    Batched batch[kResetPerRound];
    size_t count = 0;
    uint32_t message = 0;
    while (count < kResetPerRound && m_notes.NextResetMessage(m_resetCursor, message)) batch[count++] = {message, false};
    if (count > 0) WriteBatch(batch, count, m_resetShownIn);
    if (count < kResetPerRound) m_resetActive.store(false, std::memory_order_release);
}

void AlsaSeqClient::Run() {
    // Like JACK, real-time scheduling where the user may have it: a sender
    // that floods the sequencer must not outrun this thread, or the kernel
    // drops what the input holds. Below JACK's own threads while it runs.
    uint32_t prioritySeen = 0;
    pollfd fds[8];
    const int count = snd_seq_poll_descriptors(m_seq, fds, 7, POLLIN);
    const int seqFds = count > 0 ? count : 0;
    fds[seqFds] = {m_wakeThread.Fd(), POLLIN, 0};
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextRound = Clock::now();
    while (!m_stopping.load(std::memory_order_acquire)) {
        RealtimePriority::ApplyIfChanged(prioritySeen);
        const uint64_t ticket = m_syncRequested.load(std::memory_order_acquire);
        ReadBatches();
        DrainSends();
        int timeout = -1;
        if (m_resetActive.load(std::memory_order_acquire)) {
            const Clock::time_point now = Clock::now();
            if (now >= nextRound) {
                if (!m_writing.exchange(true, std::memory_order_acquire)) {
                    WriteResetRound();
                    m_writing.store(false, std::memory_order_release);
                    nextRound = now + std::chrono::milliseconds(kResetRoundMs);
                }
                DrainSends();
            }
            if (m_resetActive.load(std::memory_order_acquire))
                timeout = static_cast<int>(std::max<int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(nextRound - Clock::now()).count(), 0));
        }
        m_syncDone.store(ticket, std::memory_order_release);
        (void)::poll(fds, static_cast<nfds_t>(seqFds + 1), timeout);
        m_wakeThread.Consume();
    }
}

void AlsaSeqClient::ReadBatches() noexcept {
    for (;;) {
        snd_seq_event_t* event = nullptr;
        // The first of a batch may read from the kernel; the rest are in the buffer.
        int result = snd_seq_event_input(m_seq, &event);
        if (result == -ENOSPC) {
            ReportInputLoss();
            continue;
        }
        if (result < 0) return;
        // Sends made meanwhile wait in the queue for the end of the batch,
        // unless another thread is writing: then it writes them.
        const bool writer = !m_writing.exchange(true, std::memory_order_acquire);
        for (size_t handled = 1;; ++handled) {
            if (event != nullptr) HandleEvent(*event);
            if (handled == kWriteBatch || snd_seq_event_input_pending(m_seq, 0) <= 0) break;
            result = snd_seq_event_input(m_seq, &event);
            if (result < 0) break;
        }
        if (writer) {
            WriteQueuedTogether();
            m_writing.store(false, std::memory_order_release);
        }
        DrainSends();
        if (result == -ENOSPC) ReportInputLoss();
    }
}

void AlsaSeqClient::HandleEvent(const snd_seq_event_t& event) noexcept {
    if (event.source.client == SND_SEQ_CLIENT_SYSTEM && event.source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
        HandleAnnouncement(event);
        return;
    }
    const MidiInCallback callback = m_callback.load(std::memory_order_acquire);
    if (callback == nullptr) return;
    void* const context = m_context.load(std::memory_order_relaxed);
    auto emit = [callback, context](uint32_t code, uint32_t param) { callback(context, code, param); };
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        m_parser.Feed(static_cast<const uint8_t*>(event.data.ext.ptr), event.data.ext.len, emit);
        return;
    }
    uint8_t bytes[16];
    const long length = snd_midi_event_decode(m_decoder, bytes, sizeof bytes, &event);
    if (length > 0) m_parser.Feed(bytes, static_cast<size_t>(length), emit);
}

void AlsaSeqClient::HandleAnnouncement(const snd_seq_event_t& event) noexcept {
    switch (event.type) {
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_PORT_EXIT: {
            const snd_seq_addr_t& gone = event.data.addr;
            const bool wholeClient = event.type == SND_SEQ_EVENT_CLIENT_EXIT;
            auto hits = [&](uint32_t peer) {
                return peer != 0 && (wholeClient ? (peer >> 8 & 0xFF) == gone.client : IsAddress(peer, gone));
            };
            if (hits(m_inPeerPacked.load(std::memory_order_acquire))) m_inConnected.store(false);
            if (hits(m_outPeerPacked.load(std::memory_order_acquire))) m_outConnected.store(false);
            m_receiversStale.store(true, std::memory_order_release);
            m_gone.fetch_add(1, std::memory_order_acq_rel);
            break;
        }
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_CHANGE:
            // The own client's ports are never listed.
            if (event.data.addr.client == m_clientId) return;
            break;
        case SND_SEQ_EVENT_PORT_SUBSCRIBED:
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
            if (event.data.connect.sender.client == m_clientId)
                m_receiversStale.store(true, std::memory_order_release);
            break;
        default:
            return;
    }
    m_changes.fetch_add(1, std::memory_order_acq_rel);
    m_changed.Signal();
}

void AlsaSeqClient::ReportInputLoss() noexcept {
    // The kernel cleared the whole input after it overflowed, the
    // sequencer's announcements with it: a chosen port may have gone and
    // come back under its old numbers meanwhile, its subscription dead.
    // The subscriptions are looked at here, and the follower looks at the
    // lists again as after a port went.
    if (const uint32_t in = m_inPeerPacked.load(std::memory_order_acquire);
        in != 0 && !Subscribed(m_seq, Unpack(in), Address(m_clientId, m_inPort)))
        m_inConnected.store(false, std::memory_order_release);
    if (const uint32_t out = m_outPeerPacked.load(std::memory_order_acquire);
        out != 0 && !Subscribed(m_seq, Address(m_clientId, m_outPort), Unpack(out)))
        m_outConnected.store(false, std::memory_order_release);
    m_receiversStale.store(true, std::memory_order_release);
    m_gone.fetch_add(1, std::memory_order_acq_rel);
    m_changes.fetch_add(1, std::memory_order_acq_rel);
    m_changed.Signal();

    // How many events were lost the kernel says only for queued ones (the
    // client's lost count); for events delivered at once it says just that
    // it happened. The line then says that, with no count.
    snd_seq_client_info_t* self;
    snd_seq_client_info_alloca(&self);
    uint32_t lost = kLostUncounted;
    if (snd_seq_get_client_info(m_seq, self) >= 0) {
        const auto total = static_cast<unsigned>(snd_seq_client_info_get_event_lost(self));
        if (total > m_lostSeen) lost = total - m_lostSeen;
        m_lostSeen = total;
    }
    if (m_callback.load(std::memory_order_acquire) == nullptr) return;
    if (MonitorSink* sink = m_lossSink.load(std::memory_order_acquire))
        sink->Append({MonitorList::In, MonitorKind::Lost, lost});
}

}  // namespace kv
