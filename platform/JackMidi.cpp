#include "platform/JackMidi.h"

#include <jack/midiport.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

// Clients of one cycle hand port buffers to each other in shared memory,
// ordered by the server through futexes that ThreadSanitizer cannot see; the
// annotations tell it about that hand-over.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN_ANNOTATE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KV_TSAN_ANNOTATE 1
#endif
#ifdef KV_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace kv {

namespace {

// Each thread that sends from outside a process callback owns one slot for
// as long as it lives, and so is the only producer of ring <slot> of every
// client. The slot goes back when the thread ends (pthread key destructor:
// unlike a thread_local with a destructor, taking one never allocates).
std::atomic<bool> g_slotTaken[JackMidi::kSenderThreads];
pthread_key_t g_slotKey;
std::atomic<bool> g_slotKeyMade{false};
std::once_flag g_slotKeyOnce;

thread_local int t_slot = -1;
// Set while a process callback of this thread runs, for sends made from it.
thread_local JackMidi* t_cycleOwner = nullptr;
thread_local uint32_t t_eventOffset = 0;

void BufferTaken(void* buffer) {
#ifdef KV_TSAN_ANNOTATE
    __tsan_acquire(buffer);
#else
    (void)buffer;
#endif
}

void BufferHandedOn(void* buffer) {
#ifdef KV_TSAN_ANNOTATE
    __tsan_release(buffer);
#else
    (void)buffer;
#endif
}

void ReleaseSlot(void* value) {
    const intptr_t slot = reinterpret_cast<intptr_t>(value) - 1;
    if (slot >= 0 && slot < JackMidi::kSenderThreads) g_slotTaken[slot].store(false, std::memory_order_release);
}

int SenderSlot() noexcept {
    if (t_slot >= 0) return t_slot;
    if (!g_slotKeyMade.load(std::memory_order_acquire)) return -1;
    for (int i = 0; i < JackMidi::kSenderThreads; ++i) {
        bool expected = false;
        if (g_slotTaken[i].load(std::memory_order_relaxed)) continue;
        if (!g_slotTaken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        if (pthread_setspecific(g_slotKey, reinterpret_cast<void*>(static_cast<intptr_t>(i) + 1)) != 0) {
            g_slotTaken[i].store(false, std::memory_order_release);
            return -1;
        }
        t_slot = i;
        return i;
    }
    return -1;
}

}  // namespace

JackMidi::JackMidi(const std::string& clientName) {
    std::call_once(g_slotKeyOnce, [] {
        g_slotKeyMade.store(pthread_key_create(&g_slotKey, &ReleaseSlot) == 0, std::memory_order_release);
    });
    for (auto& ring : m_rings) ring = std::make_unique<SpscRing<Event>>(kRingCapacity);
    m_carry = std::make_unique<Event[]>(kCarryCapacity);

    jack_status_t status{};
    m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (m_client == nullptr) return;
    m_name = jack_get_client_name(m_client);
    m_inPort = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_outPort = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (m_inPort == nullptr || m_outPort == nullptr || jack_set_process_callback(m_client, &Process, this) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
        m_name.clear();
        return;
    }
    jack_on_info_shutdown(m_client, &OnShutdown, this);
    if (jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
        m_name.clear();
        return;
    }
    m_active = true;
}

JackMidi::~JackMidi() {
    if (m_client == nullptr) return;
    CloseInput();
    if (!ServerGone()) jack_deactivate(m_client);
    jack_client_close(m_client);
}

bool JackMidi::Running() const noexcept { return m_active && !ServerGone(); }

std::string JackMidi::InputPortName() const { return m_inPort ? jack_port_name(m_inPort) : std::string(); }
std::string JackMidi::OutputPortName() const { return m_outPort ? jack_port_name(m_outPort) : std::string(); }

std::vector<std::string> JackMidi::PortNames(bool sources) const {
    std::vector<std::string> names;
    if (!Running()) return names;
    const char** ports =
        jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
    if (ports == nullptr) return names;
    const std::string own = m_name + ":";
    for (const char** p = ports; *p != nullptr; ++p)
        if (std::strncmp(*p, own.c_str(), own.size()) != 0) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

bool JackMidi::OpenInput(const std::string& peerPort, MidiInCallback callback, void* context) {
    CloseInput();
    if (!Running() || callback == nullptr) return false;
    // No callback runs now, so the process thread sees these whole once the
    // input is enabled.
    m_callback = callback;
    m_context = context;
    m_parser.Reset();
    m_inputEnabled.store(true, std::memory_order_seq_cst);
    const int rc = jack_connect(m_client, peerPort.c_str(), jack_port_name(m_inPort));
    if (rc != 0 && rc != EEXIST) {
        CloseInput();
        return false;
    }
    return true;
}

void JackMidi::CloseInput() {
    // Pairs with the process callback, which raises busy before it reads the
    // flag: either it sees the input disabled, or we see it busy and wait.
    m_inputEnabled.store(false, std::memory_order_seq_cst);
    while (m_inputBusy.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (m_client != nullptr && !ServerGone()) jack_port_disconnect(m_client, m_inPort);
}

bool JackMidi::OpenOutput(const std::string& peerPort) {
    if (!Running()) return false;
    const int rc = jack_connect(m_client, jack_port_name(m_outPort), peerPort.c_str());
    return rc == 0 || rc == EEXIST;
}

void JackMidi::ResetAndCloseOutput(const uint32_t* messages, size_t count) {
    if (m_client == nullptr || ServerGone()) return;
    using Clock = std::chrono::steady_clock;
    // Bounded: a server that stalls must not hang the user interface.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    const int slot = SenderSlot();
    if (slot >= 0) {
        for (size_t i = 0; i < count; ++i) {
            const auto length = static_cast<uint32_t>(MidiParser::MessageLength(static_cast<uint8_t>(messages[i])));
            if (length == 0) continue;
            while (!Push(messages[i], length)) {
                if (ServerGone() || Clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Written once our ring is empty, a cycle has finished since, and
        // nothing waits in the carry-over.
        while (!ServerGone() && Clock::now() < deadline) {
            if (!m_rings[slot]->Empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const uint64_t seen = m_cycles.load(std::memory_order_acquire);
            while (!ServerGone() && Clock::now() < deadline && m_cycles.load(std::memory_order_acquire) == seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (m_carryPending.load(std::memory_order_acquire) == 0) break;
        }
    }
    if (!ServerGone()) jack_port_disconnect(m_client, m_outPort);
}

void JackMidi::SendShort(uint32_t packed, size_t length) noexcept {
    if (!m_active || ServerGone()) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (t_cycleOwner == this) {  // from our own input callback: same cycle, same frame
        Write(t_eventOffset, packed, static_cast<uint32_t>(length));
        return;
    }
    if (!Push(packed, static_cast<uint32_t>(length))) m_dropped.fetch_add(1, std::memory_order_relaxed);
}

bool JackMidi::Push(uint32_t packed, uint32_t length) noexcept {
    const int slot = SenderSlot();
    if (slot < 0) return false;
    const uint32_t sequence = m_sequence.fetch_add(1, std::memory_order_relaxed);
    return m_rings[slot]->TryPush(Event{jack_frame_time(m_client), sequence, packed, length});
}

int JackMidi::Process(jack_nframes_t frames, void* arg) noexcept {
    static_cast<JackMidi*>(arg)->RunCycle(frames);
    return 0;
}

void JackMidi::OnShutdown(jack_status_t, const char*, void* arg) noexcept {
    static_cast<JackMidi*>(arg)->m_serverGone.store(true, std::memory_order_release);
}

void JackMidi::RunCycle(jack_nframes_t frames) noexcept {
    if (frames == 0) return;
    m_outBuffer = jack_port_get_buffer(m_outPort, frames);
    void* in = jack_port_get_buffer(m_inPort, frames);
    BufferTaken(m_outBuffer);
    BufferTaken(in);
    jack_midi_clear_buffer(m_outBuffer);
    m_cycleStart = jack_last_frame_time(m_client);
    m_cycleFrames = frames;
    m_lastOffset = 0;
    t_cycleOwner = this;

    // What did not fit last time goes first, late but in order.
    while (m_carryCount > 0) {
        const Event& e = m_carry[m_carryHead];
        if (!WriteNow(0, e.packed, e.length)) break;
        m_carryHead = (m_carryHead + 1) % kCarryCapacity;
        --m_carryCount;
    }

    m_inputBusy.store(true, std::memory_order_seq_cst);
    if (m_inputEnabled.load(std::memory_order_seq_cst)) {
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0) continue;
            const uint32_t offset = event.time < frames ? event.time : frames - 1;
            FlushRings(offset);  // sent earlier, due at or before this event
            t_eventOffset = offset;
            m_parser.Feed(event.buffer, event.size,
                          [this](uint32_t code, uint32_t param) { m_callback(m_context, code, param); });
        }
    }
    m_inputBusy.store(false, std::memory_order_release);

    FlushRings(frames - 1);
    t_cycleOwner = nullptr;
    BufferHandedOn(in);
    BufferHandedOn(m_outBuffer);
    m_carryPending.store(m_carryCount, std::memory_order_release);
    m_cycles.fetch_add(1, std::memory_order_release);
}

int JackMidi::OldestRing() const noexcept {
    int oldest = -1;
    uint32_t sequence = 0;
    for (int r = 0; r < kSenderThreads; ++r) {
        const Event* e = m_rings[r]->Front();
        if (e != nullptr && (oldest < 0 || static_cast<int32_t>(e->sequence - sequence) < 0)) {
            oldest = r;
            sequence = e->sequence;
        }
    }
    return oldest;
}

void JackMidi::FlushRings(uint32_t lastOffset) noexcept {
    // In the order of sending; each goes out one period after its send time,
    // at the same offset within the cycle (never before what went out already).
    for (;;) {
        int ring = OldestRing();
        if (ring < 0) return;
        // A second look: having seen that send, we also see every send that
        // happened before it, in rings the first look found empty.
        ring = OldestRing();
        const Event e = *m_rings[ring]->Front();
        const auto due = static_cast<int32_t>(e.frame + m_cycleFrames - m_cycleStart);
        const uint32_t offset = due < 0 ? 0 : static_cast<uint32_t>(due);
        if (offset > lastOffset) return;  // due later in this cycle, or in a later one
        m_rings[ring]->Pop();
        Write(offset, e.packed, e.length);
    }
}

void JackMidi::Write(uint32_t offset, uint32_t packed, uint32_t length) noexcept {
    if (m_carryCount == 0 && WriteNow(offset, packed, length)) return;
    if (m_carryCount == kCarryCapacity) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_carry[(m_carryHead + m_carryCount) % kCarryCapacity] = Event{0, 0, packed, length};
    ++m_carryCount;
}

bool JackMidi::WriteNow(uint32_t offset, uint32_t packed, uint32_t length) noexcept {
    if (offset < m_lastOffset) offset = m_lastOffset;  // events must not go back in time
    if (jack_midi_max_event_size(m_outBuffer) < length) return false;
    const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16)};
    if (jack_midi_event_write(m_outBuffer, offset, bytes, length) != 0) return false;
    m_lastOffset = offset;
    return true;
}

}  // namespace kv
