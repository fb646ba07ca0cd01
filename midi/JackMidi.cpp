// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/JackMidi.h"

#include <jack/midiport.h>
#include <jack/thread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "concurrent/RealtimePriority.h"
#include "midi/JackBufferHandOver.h"

namespace kv {

namespace {

// Set while a process callback of this thread runs, for sends made from it.
thread_local JackMidi* t_cycleOwner = nullptr;
thread_local uint32_t t_eventOffset = 0;

void WaitForLink(jack_port_t* own, const std::string& peer, const MidiSendScheduler& cycles);

// Whether another client already has ports under name: before we register
// ours, every port named "name:..." is someone else's.
bool NameHasPorts(jack_client_t* client, const std::string& name) {
    const char** ports = jack_get_ports(client, nullptr, nullptr, 0);
    if (ports == nullptr) return false;
    const std::string prefix = name + ":";
    bool found = false;
    for (const char** p = ports; *p != nullptr && !found; ++p)
        found = std::strncmp(*p, prefix.c_str(), prefix.size()) == 0;
    jack_free(ports);
    return found;
}

}  // namespace

JackMidi::JackMidi(const std::string& clientName) : m_requestedName(clientName) { Open(); }

bool JackMidi::Open() {
    jack_status_t status{};
    // No JACK server is an ordinary case here, not an error worth printing.
    void (*const previousErrorFunction)(const char*) = jack_error_callback;
    jack_set_error_function([](const char*) {});
    m_client = jack_client_open(m_requestedName.c_str(), JackNoStartServer, &status);
    // jackd gives a second client of a name "name-01", "name-02", ...;
    // PipeWire hands out the same name again, which makes both clients'
    // ports ambiguous to every patchbay and to the ports remembered by
    // name. Choose the next such name ourselves, as jackd would.
    const size_t baseLength = std::min<size_t>(m_requestedName.size(), std::max(jack_client_name_size(), 4) - 4);
    for (int n = 1; m_client != nullptr && n < 100 && NameHasPorts(m_client, jack_get_client_name(m_client)); ++n) {
        jack_client_close(m_client);
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "-%02d", n);
        const std::string name = m_requestedName.substr(0, baseLength) + suffix;
        m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    }
    jack_set_error_function(previousErrorFunction);
    if (m_client == nullptr) return false;
    m_serverGone.store(false, std::memory_order_release);
    // A new server counts its frames from its own start: the last cycle seen
    // belongs to the old one. No process callback runs before activation.
    m_cycleSeen = false;
    m_lastCycleStart = 0;
    m_name = jack_get_client_name(m_client);
    const char* version = jack_get_version_string();
    m_writesPerCycle = version != nullptr && std::strstr(version, "PipeWire") != nullptr ? kPipeWireWritesPerCycle : 0;
    m_inPort = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_outPort = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    const bool ready = m_inPort != nullptr && m_outPort != nullptr &&
                       jack_set_process_callback(m_client, &Process, this) == 0 &&
                       jack_set_port_registration_callback(m_client, &OnPortRegistration, this) == 0;
    if (ready) {
        // Not every JACK implementation offers renames; without it a renamed
        // port shows when the list next changes otherwise.
        jack_set_port_rename_callback(m_client, &OnPortRename, this);
        // PipeWire's JACK library calls only the plain shutdown callback;
        // jackd calls the one with the reason. Either marks the server gone.
        jack_on_info_shutdown(m_client, &OnShutdown, this);
        jack_on_shutdown(m_client, &OnPlainShutdown, this);
        jack_set_xrun_callback(m_client, &OnXrun, this);
    }
    if (!ready || jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
        m_inPort = m_outPort = nullptr;
        m_name.clear();
        return false;
    }
    m_active = true;
    m_everOpened = true;
    // The program's own real-time threads stay below this server's.
    RealtimePriority::FollowJack(jack_client_real_time_priority(m_client));
    m_portChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool JackMidi::Revive() {
    if (Running()) return false;
    if (m_client != nullptr) {
        CloseInput();
        // The server is gone: nothing to deactivate, only our side to free.
        jack_client_close(m_client);
        m_client = nullptr;
        m_inPort = m_outPort = nullptr;
        m_active = false;
        m_resetActive.store(false);  // no cycle runs to finish it
        m_name.clear();
        SetPeer(m_inPeer, std::string());
        SetPeer(m_outPeer, std::string());
        // Their frame times belong to the server that went away.
        m_scheduler.Discard();
        m_frameTimers.Discard();
    }
    return Open();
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
    // Named before connecting, so that a rename reported meanwhile is followed.
    SetPeer(m_inPeer, peerPort);
    const int rc = jack_connect(m_client, peerPort.c_str(), jack_port_name(m_inPort));
    if (rc != 0 && rc != EEXIST) {
        CloseInput();
        return false;
    }
    // EEXIST: a patchbay made it, and it stays when we switch away.
    if (rc == 0) {
        MarkConnectedHere(m_inPeer);
        WaitForLink(m_inPort, peerPort, m_scheduler);
    }
    return true;
}

void JackMidi::CloseInput() {
    // Pairs with the process callback, which raises busy before it reads the
    // flag: either it sees the input disabled, or we see it busy and wait.
    m_inputEnabled.store(false, std::memory_order_seq_cst);
    while (m_inputBusy.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    DisconnectInputPeer();
}

bool JackMidi::OpenOutput(const std::string& peerPort) {
    if (!Running()) return false;
    DisconnectOutputPeer();
    SetPeer(m_outPeer, peerPort);
    const int rc = jack_connect(m_client, jack_port_name(m_outPort), peerPort.c_str());
    if (rc != 0 && rc != EEXIST) {
        SetPeer(m_outPeer, std::string());
        return false;
    }
    if (rc == 0) {
        MarkConnectedHere(m_outPeer);
        WaitForLink(m_outPort, peerPort, m_scheduler);
    }
    return true;
}

void JackMidi::CloseOutput() {
    StopReset();
    DisconnectOutputPeer();
}

namespace {

// jackd links two ports before jack_connect returns; PipeWire shows the
// link a moment later and carries data over it a few cycles after that, and
// what is written meanwhile is lost. Waits a bounded time for both.
void WaitForLink(jack_port_t* own, const std::string& peer, const MidiSendScheduler& cycles) {
    using Clock = std::chrono::steady_clock;
    if (jack_port_connected_to(own, peer.c_str()) != 0) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (jack_port_connected_to(own, peer.c_str()) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t shown = cycles.Cycles();
    while (cycles.Cycles() - shown < 4 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void JackMidi::SetPeer(Peer& peer, const std::string& name) {
    std::lock_guard lock(m_peersMutex);
    peer.name = name;
    peer.connectedHere = false;
}

// Only the flag: the name may have followed a rename since.
void JackMidi::MarkConnectedHere(Peer& peer) {
    std::lock_guard lock(m_peersMutex);
    peer.connectedHere = true;
}

JackMidi::Peer JackMidi::PeerNow(const Peer& peer) const {
    std::lock_guard lock(m_peersMutex);
    return peer;
}

void JackMidi::DisconnectPeer(jack_port_t* own, Peer& peer) {
    // Taken out under the lock, used after it: JACK calls can wait for the
    // notification thread, which takes the lock too.
    const Peer now = PeerNow(peer);
    SetPeer(peer, std::string());
    if (m_client == nullptr || ServerGone() || !now.connectedHere || now.name.empty()) return;
    if (jack_port_connected_to(own, now.name.c_str()) == 0) return;  // the peer went, and its connection with it
    // jack_disconnect takes the source first.
    if (own == m_outPort)
        jack_disconnect(m_client, jack_port_name(own), now.name.c_str());
    else
        jack_disconnect(m_client, now.name.c_str(), jack_port_name(own));
}

void JackMidi::DisconnectInputPeer() { DisconnectPeer(m_inPort, m_inPeer); }
void JackMidi::DisconnectOutputPeer() { DisconnectPeer(m_outPort, m_outPeer); }

bool JackMidi::ConnectedToPeer(jack_port_t* own, const Peer& peer) const {
    const std::string name = PeerNow(peer).name;
    return Running() && !name.empty() && jack_port_connected_to(own, name.c_str()) != 0;
}

bool JackMidi::InputConnected() const { return ConnectedToPeer(m_inPort, m_inPeer); }
bool JackMidi::OutputConnected() const { return ConnectedToPeer(m_outPort, m_outPeer); }

void JackMidi::StartReset(MonitorSink* shownIn) noexcept {
    StopReset();
    m_resetCursor = 0;
    m_resetShownIn = shownIn;
    m_resetDone.store(false, std::memory_order_relaxed);
    m_resetActive.store(true, std::memory_order_seq_cst);
}

void JackMidi::StopReset() noexcept {
    // Pairs with the process callback, which raises busy before it reads
    // the flag.
    m_resetActive.store(false, std::memory_order_seq_cst);
    while (m_resetBusy.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void JackMidi::Silence(MonitorSink* shownIn) {
    if (m_client == nullptr || ServerGone()) return;
    StartReset(shownIn);
}

void JackMidi::ResetAndCloseOutput() {
    if (m_client == nullptr || ServerGone()) return;
    using Clock = std::chrono::steady_clock;
    // The time the paced reset needs, and 2 s more for sends still on their
    // way; then it gives up.
    const uint64_t cycles = (static_cast<uint64_t>(m_notes.Count()) + 32) / kResetPerCycle + 2;
    const auto cycle = std::chrono::duration<double>(static_cast<double>(jack_get_buffer_size(m_client)) /
                                                     std::max<jack_nframes_t>(jack_get_sample_rate(m_client), 1));
    const auto deadline =
        Clock::now() + std::chrono::seconds(2) + std::chrono::duration_cast<Clock::duration>(cycle * cycles);
    StartReset(nullptr);
    while (!ServerGone() && Clock::now() < deadline && !m_resetDone.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The cycle that wrote the last of it ends before the disconnect.
    const uint64_t seen = m_scheduler.Cycles();
    while (m_resetDone.load(std::memory_order_acquire) && !ServerGone() && Clock::now() < deadline &&
           m_scheduler.Cycles() == seen)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    StopReset();
    DisconnectOutputPeer();
}

JackMidi::Stats JackMidi::Counts() const noexcept {
    Stats stats;
    stats.cycles = m_scheduler.Cycles();
    stats.eventsRead = m_eventsRead.load(std::memory_order_relaxed);
    stats.inputLost = m_inputLost.load(std::memory_order_relaxed);
    stats.written = m_written.load(std::memory_order_relaxed);
    stats.refused = m_refused.load(std::memory_order_relaxed);
    stats.dropped = m_scheduler.Dropped();
    stats.xruns = m_xruns.load(std::memory_order_relaxed);
    stats.cyclesMissed = m_cyclesMissed.load(std::memory_order_relaxed);
    return stats;
}

bool JackMidi::SendShort(uint32_t packed, size_t length) noexcept {
    if (!m_active || ServerGone()) {
        m_scheduler.CountDrop();
        return false;
    }
    if (t_cycleOwner == this)  // from our own input callback: same cycle, same frame
        return m_scheduler.WriteAt(t_eventOffset, packed, static_cast<uint32_t>(length));
    return m_scheduler.Push(jack_frame_time(m_client), packed, static_cast<uint32_t>(length));
}

int JackMidi::Process(jack_nframes_t frames, void* arg) noexcept {
    static_cast<JackMidi*>(arg)->RunCycle(frames);
    return 0;
}

void JackMidi::OnShutdown(jack_status_t, const char*, void* arg) noexcept { OnPlainShutdown(arg); }

void JackMidi::OnPlainShutdown(void* arg) noexcept {
    auto* self = static_cast<JackMidi*>(arg);
    self->m_serverGone.store(true, std::memory_order_release);
    self->m_portChanges.fetch_add(1, std::memory_order_acq_rel);
    self->m_changed.Signal();
}

// JACK's notification thread: only counts, the user-interface thread looks.
void JackMidi::OnPortRegistration(jack_port_id_t, int registered, void* arg) noexcept {
    auto* self = static_cast<JackMidi*>(arg);
    if (registered == 0) self->m_portsGone.fetch_add(1, std::memory_order_acq_rel);
    self->m_portChanges.fetch_add(1, std::memory_order_acq_rel);
    self->m_changed.Signal();
}

// A peer renamed keeps its connection to ours under the new name. The old
// name is gone as if its port had gone.
void JackMidi::OnPortRename(jack_port_id_t port, const char* oldName, const char* newName, void* arg) noexcept {
    auto* self = static_cast<JackMidi*>(arg);
    if (oldName != nullptr && newName != nullptr) {
        std::lock_guard lock(self->m_peersMutex);
        for (Peer* peer : {&self->m_inPeer, &self->m_outPeer})
            if (!peer->name.empty() && peer->name == oldName) peer->name = newName;
    }
    OnPortRegistration(port, 0, arg);
}

int JackMidi::OnXrun(void* arg) noexcept {
    static_cast<JackMidi*>(arg)->m_xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

bool JackMidi::WriteToBuffer(void* context, uint32_t offset, uint32_t packed, uint32_t length) noexcept {
    auto* self = static_cast<JackMidi*>(context);
    void* buffer = self->m_outBuffer;
    const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16)};
    if ((self->m_writesPerCycle != 0 && self->m_scheduler.WrittenThisCycle() >= self->m_writesPerCycle) ||
        jack_midi_max_event_size(buffer) < length || jack_midi_event_write(buffer, offset, bytes, length) != 0) {
        Add(self->m_refused, 1);
        return false;
    }
    // On the wire now: only here, in the wire's order, do notes count as
    // sounding or silenced.
    self->m_notes.Track(packed);
    Add(self->m_written, 1);
    return true;
}

void JackMidi::WriteResetPart(jack_nframes_t frames) noexcept {
    m_resetBusy.store(true, std::memory_order_seq_cst);
    // Seeing the reset active, the cycle also sees every send made before
    // it started, so none of them is overtaken.
    if (m_resetActive.load(std::memory_order_seq_cst) && !m_resetDone.load(std::memory_order_relaxed) &&
        m_scheduler.AllWritten()) {
        for (uint32_t n = m_scheduler.WrittenThisCycle(); n < kResetPerCycle; ++n) {
            uint32_t cursor = m_resetCursor;
            uint32_t message = 0;
            if (!m_notes.NextResetMessage(cursor, message)) {
                m_resetDone.store(true, std::memory_order_release);
                break;
            }
            // Spread over the cycle rather than packed at its start.
            const uint32_t offset = static_cast<uint32_t>(uint64_t{n} * frames / kResetPerCycle);
            const auto length = static_cast<uint32_t>(MidiParser::MessageLength(static_cast<uint8_t>(message)));
            if (!m_scheduler.WriteAfterAll(offset, message, length)) break;  // no room: the rest next cycle
            m_resetCursor = cursor;
            if (m_resetShownIn != nullptr) m_resetShownIn->Append({MonitorList::Out, MonitorKind::Short, message});
        }
    }
    m_resetBusy.store(false, std::memory_order_release);
}

void JackMidi::RunCycle(jack_nframes_t frames) noexcept {
    if (frames == 0) return;
    m_outBuffer = jack_port_get_buffer(m_outPort, frames);
    void* in = jack_port_get_buffer(m_inPort, frames);
    JackBufferTaken(m_outBuffer);
    JackBufferTaken(in);
    jack_midi_clear_buffer(m_outBuffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(m_client);
    if (m_cycleSeen && cycleStart - m_lastCycleStart > frames)
        Add(m_cyclesMissed, (cycleStart - m_lastCycleStart) / frames - 1);
    m_cycleSeen = true;
    m_lastCycleStart = cycleStart;
    m_scheduler.BeginCycle(cycleStart, frames, &WriteToBuffer, this);
    t_cycleOwner = this;

    m_inputBusy.store(true, std::memory_order_seq_cst);
    if (m_inputEnabled.load(std::memory_order_seq_cst)) {
        if (const uint32_t lost = jack_midi_get_lost_event_count(in); lost != 0) Add(m_inputLost, lost);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0) continue;
            Add(m_eventsRead, 1);
            const uint32_t offset = event.time < frames ? event.time : frames - 1;
            FireDelayedSends(offset);  // delayed sends due at or before this event, at their frames
            m_scheduler.Flush(offset);  // sent earlier, due at or before this event
            t_eventOffset = offset;
            m_parser.Feed(event.buffer, event.size,
                          [this](uint32_t code, uint32_t param) { m_callback(m_context, code, param); });
        }
    }
    m_inputBusy.store(false, std::memory_order_release);

    FireDelayedSends(frames - 1);
    m_scheduler.Flush(frames - 1);
    WriteResetPart(frames);
    m_scheduler.EndCycle();
    t_cycleOwner = nullptr;
    // Dropped after their senders were told they went: say so where it
    // happened, once per cycle.
    const uint32_t lost = m_scheduler.TakeLateDrops();
    MonitorSink* sink = m_lossSink.load(std::memory_order_acquire);
    if (lost != 0 && sink != nullptr) sink->Append({MonitorList::Out, MonitorKind::Unsent, lost});
    JackBufferHandedOn(in);
    JackBufferHandedOn(m_outBuffer);
}

bool JackMidi::InOwnCycle() const noexcept { return t_cycleOwner == this; }

TimerId JackMidi::StartAtFrame(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept {
    if (!InOwnCycle()) return 0;
    const uint64_t rate = jack_get_sample_rate(m_client);
    const auto delayFrames = static_cast<uint32_t>((uint64_t{delayMs} * rate + 500) / 1000);
    const uint32_t due = jack_last_frame_time(m_client) + t_eventOffset + delayFrames;
    return m_frameTimers.Start(due, callback, context, userValue);
}

void JackMidi::FireDelayedSends(uint32_t offset) noexcept {
    if (m_frameTimers.Empty()) return;
    m_frameTimers.FireDue(jack_last_frame_time(m_client) + offset, &PlaceDelayedSend, this);
}

void JackMidi::PlaceDelayedSend(void* context, uint32_t dueFrame) noexcept {
    // Due in a cycle that never ran (an xrun): as early as this one allows.
    const auto offset = static_cast<int32_t>(dueFrame - jack_last_frame_time(static_cast<JackMidi*>(context)->m_client));
    t_eventOffset = offset < 0 ? 0 : static_cast<uint32_t>(offset);
}

}  // namespace kv
