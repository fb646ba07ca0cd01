// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/WinMmMidi.h"

#include <algorithm>

#include "midi/MidiParser.h"

namespace kv {

namespace {

std::string Utf8(const WCHAR* text) {
    char buffer[256];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length - 1)) : std::string();
}

// The label's place among the identifiers listed, or the first identifier
// whose raw name is the one given: an open device is pinned only where its
// name still stands.
std::vector<TwinNames::Pin> PinAt(const std::vector<UINT>& ids, const std::vector<std::string>& names, UINT id,
                                  const std::string& raw, const std::string& label) {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id && names[i] == raw) return {{i, label}};
    return {};
}

bool AnyGone(const std::vector<std::string>& before, const std::vector<std::string>& now) {
    for (const std::string& label : before)
        if (std::find(now.begin(), now.end(), label) == now.end()) return true;
    return false;
}

}  // namespace

WinMmMidi::WinMmMidi() {
    m_wakeHelper = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_helper = std::thread([this] { RunHelper(); });
    Rescan();
}

WinMmMidi::~WinMmMidi() {
    CloseInput();
    CloseOutput();
    m_stopping.store(true, std::memory_order_release);
    SetEvent(m_wakeHelper);
    if (m_helper.joinable()) m_helper.join();
    CloseHandle(m_wakeHelper);
}

WinMmMidi::RawLists WinMmMidi::ReadLists() {
    RawLists lists;
    const UINT inputs = midiInGetNumDevs();
    for (UINT id = 0; id < inputs; ++id) {
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        lists.in.names.push_back(Utf8(caps.szPname));
        lists.in.ids.push_back(id);
    }
    const UINT outputs = midiOutGetNumDevs();
    for (UINT id = 0; id < outputs; ++id) {
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        lists.out.names.push_back(Utf8(caps.szPname));
        lists.out.ids.push_back(id);
    }
    return lists;
}

bool WinMmMidi::Rescan() {
    RawLists raw = ReadLists();
    // An open device keeps its label where WinMM still names it by its
    // handle, so a twin coming or going does not take it away.
    std::vector<TwinNames::Pin> inPins;
    std::vector<TwinNames::Pin> outPins;
    UINT id = 0;
    if (m_in != nullptr && midiInGetID(m_in, &id) == MMSYSERR_NOERROR)
        inPins = PinAt(raw.in.ids, raw.in.names, id, m_inRaw, m_inLabel);
    if (m_out != nullptr && midiOutGetID(m_out, &id) == MMSYSERR_NOERROR)
        outPins = PinAt(raw.out.ids, raw.out.names, id, m_outRaw, m_outLabel);
    std::vector<std::string> inLabels = m_inNames.Label(raw.in.names, inPins);
    std::vector<std::string> outLabels = m_outNames.Label(raw.out.names, outPins);

    const bool changed = inLabels != m_inLabels || outLabels != m_outLabels;
    const bool gone = AnyGone(m_inLabels, inLabels) || AnyGone(m_outLabels, outLabels);
    m_raw = std::move(raw);
    m_inLabels = std::move(inLabels);
    m_outLabels = std::move(outLabels);
    if (m_in != nullptr && Find(m_inLabels, m_inLabel) < 0) m_inConnected.store(false, std::memory_order_release);
    if (m_out != nullptr && Find(m_outLabels, m_outLabel) < 0) m_outConnected.store(false, std::memory_order_release);
    if (gone) m_devicesGone.fetch_add(1, std::memory_order_acq_rel);
    if (changed) m_listChanges.fetch_add(1, std::memory_order_acq_rel);
    return changed;
}

int WinMmMidi::Find(const std::vector<std::string>& labels, const std::string& label) {
    const auto at = std::find(labels.begin(), labels.end(), label);
    return at == labels.end() ? -1 : static_cast<int>(at - labels.begin());
}

MidiOpenError WinMmMidi::Classify(MMRESULT result) noexcept {
    switch (result) {
        case MMSYSERR_NOERROR: return MidiOpenError::None;
        case MMSYSERR_ALLOCATED: return MidiOpenError::InUse;
        case MMSYSERR_BADDEVICEID:
        case MMSYSERR_NODRIVER:
        case MIDIERR_NODEVICE: return MidiOpenError::NotListed;
        default: return MidiOpenError::Failed;
    }
}

bool WinMmMidi::OpenInput(const std::string& label, MidiInCallback callback, void* context) {
    CloseInput();
    // The list as it is now: the identifier must be the device's.
    Rescan();
    const int at = Find(m_inLabels, label);
    if (at < 0 || callback == nullptr) {
        m_inError = MidiOpenError::NotListed;
        m_inResult = MMSYSERR_BADDEVICEID;
        return false;
    }
    const auto place = static_cast<size_t>(at);
    m_callback.store(callback, std::memory_order_relaxed);
    m_context.store(context, std::memory_order_relaxed);
    for (auto& returned : m_returned) returned.store(false, std::memory_order_relaxed);
    HMIDIIN handle = nullptr;
    m_inResult = midiInOpen(&handle, m_raw.in.ids[place], reinterpret_cast<DWORD_PTR>(&WinMmMidi::InProc),
                            reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    m_inError = Classify(m_inResult);
    if (m_inResult != MMSYSERR_NOERROR) return false;
    m_in = handle;
    m_inLabel = label;
    m_inRaw = m_raw.in.names[place];
    m_inConnected.store(true, std::memory_order_release);
    m_inLive.store(handle, std::memory_order_release);
    m_inEnabled.store(true, std::memory_order_seq_cst);
    // Without its buffers the input still carries short messages.
    for (size_t i = 0; i < kSysexBuffers; ++i) {
        MIDIHDR& header = m_headers[i];
        header = MIDIHDR{};
        header.lpData = m_buffers[i].data();
        header.dwBufferLength = kSysexBufferSize;
        header.dwUser = i;
        if (midiInPrepareHeader(handle, &header, sizeof header) == MMSYSERR_NOERROR)
            (void)midiInAddBuffer(handle, &header, sizeof header);
    }
    {
        std::lock_guard<std::mutex> lock(m_requeueMutex);
        m_requeueOn = true;
    }
    const MMRESULT started = midiInStart(handle);
    if (started != MMSYSERR_NOERROR) {
        CloseInput();
        m_inResult = started;
        m_inError = MidiOpenError::Failed;
        return false;
    }
    return true;
}

void WinMmMidi::CloseInput() {
    if (m_in == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_requeueMutex);
        m_requeueOn = false;
    }
    m_inEnabled.store(false, std::memory_order_seq_cst);
    while (m_inBusy.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    (void)midiInStop(m_in);
    // Hands every buffer back; a device refuses to close while it holds one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        (void)midiInReset(m_in);
        const bool held = std::any_of(m_headers.begin(), m_headers.end(),
                                      [](const MIDIHDR& h) { return (h.dwFlags & MHDR_INQUEUE) != 0; });
        if (!held) break;
    }
    for (MIDIHDR& header : m_headers)
        if ((header.dwFlags & MHDR_PREPARED) != 0) (void)midiInUnprepareHeader(m_in, &header, sizeof header);
    (void)midiInClose(m_in);
    m_inLive.store(nullptr, std::memory_order_release);
    m_in = nullptr;
    m_inLabel.clear();
    m_inRaw.clear();
    m_inConnected.store(false, std::memory_order_release);
    m_callback.store(nullptr, std::memory_order_relaxed);
}

void CALLBACK WinMmMidi::InProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                DWORD_PTR) noexcept {
    reinterpret_cast<WinMmMidi*>(instance)->OnInput(handle, message, param1);
}

void WinMmMidi::OnInput(HMIDIIN handle, UINT message, DWORD_PTR param1) noexcept {
    // A late call for a device closed before has nothing to hand on.
    if (handle != m_inLive.load(std::memory_order_acquire)) return;
    m_inBusy.fetch_add(1, std::memory_order_seq_cst);
    if (m_inEnabled.load(std::memory_order_seq_cst)) {
        const MidiInCallback callback = m_callback.load(std::memory_order_relaxed);
        void* const context = m_context.load(std::memory_order_relaxed);
        switch (message) {
            case MIM_DATA:
                Add(m_shortIn);
                callback(context, MIM_DATA, static_cast<uint32_t>(param1));
                break;
            case MIM_LONGDATA: {
                // Each message counts once, where it begins; one that runs
                // on into the next buffer begins in this one.
                auto* header = reinterpret_cast<MIDIHDR*>(param1);
                const auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData);
                for (DWORD i = 0; i < header->dwBytesRecorded; ++i) {
                    if (bytes[i] != 0xF0) continue;
                    Add(m_longIn);
                    callback(context, MIM_LONGDATA, 0);
                }
                GiveBack(header);
                break;
            }
            case MIM_ERROR:
                Add(m_errorsIn);
                ReportLoss(MonitorList::In, MonitorKind::Lost);
                break;
            case MIM_LONGERROR:
                Add(m_longErrorsIn);
                ReportLoss(MonitorList::In, MonitorKind::Lost);
                GiveBack(reinterpret_cast<MIDIHDR*>(param1));
                break;
            case MIM_CLOSE:
                // Not ours (callbacks are off while we close): the device went.
                m_inConnected.store(false, std::memory_order_release);
                break;
            default:
                break;
        }
    }
    m_inBusy.fetch_sub(1, std::memory_order_release);
}

void WinMmMidi::GiveBack(MIDIHDR* header) noexcept {
    if (header == nullptr || header->dwUser >= kSysexBuffers) return;
    m_returned[header->dwUser].store(true, std::memory_order_release);
    SetEvent(m_wakeHelper);
}

void WinMmMidi::RunHelper() {
    for (;;) {
        WaitForSingleObject(m_wakeHelper, INFINITE);
        if (m_stopping.load(std::memory_order_acquire)) return;
        RequeueReturned();
    }
}

void WinMmMidi::RequeueReturned() {
    std::lock_guard<std::mutex> lock(m_requeueMutex);
    if (!m_requeueOn) return;
    for (size_t i = 0; i < kSysexBuffers; ++i)
        if (m_returned[i].exchange(false, std::memory_order_acq_rel))
            (void)midiInAddBuffer(m_in, &m_headers[i], sizeof(MIDIHDR));
}

bool WinMmMidi::OpenOutput(const std::string& label) {
    CloseOutput();
    Rescan();
    const int at = Find(m_outLabels, label);
    if (at < 0) {
        m_outError = MidiOpenError::NotListed;
        m_outResult = MMSYSERR_BADDEVICEID;
        return false;
    }
    const auto place = static_cast<size_t>(at);
    HMIDIOUT handle = nullptr;
    m_outResult = midiOutOpen(&handle, m_raw.out.ids[place], 0, 0, CALLBACK_NULL);
    m_outError = Classify(m_outResult);
    if (m_outResult != MMSYSERR_NOERROR) return false;
    m_out = handle;
    m_outLabel = label;
    m_outRaw = m_raw.out.names[place];
    m_outConnected.store(true, std::memory_order_release);
    m_outOpen.store(true, std::memory_order_release);
    return true;
}

void WinMmMidi::CloseOutput() {
    EndStartedReset();
    if (!m_outOpen.exchange(false, std::memory_order_acq_rel)) return;
    // What senders handed over goes out before the device closes.
    FlushSends();
    (void)midiOutClose(m_out);
    m_out = nullptr;
    m_outLabel.clear();
    m_outRaw.clear();
    m_outConnected.store(false, std::memory_order_release);
}

bool WinMmMidi::SendShort(uint32_t packed, size_t length) noexcept {
    if (length == 0 || !m_outOpen.load(std::memory_order_acquire)) return false;
    if (!m_sends.TryPush(packed)) return false;
    DrainSends();
    return true;
}

void WinMmMidi::FlushSends() noexcept {
    DrainSends();
    while (!m_sends.Empty() || m_writing.load(std::memory_order_acquire)) {
        std::this_thread::yield();
        DrainSends();
    }
}

void WinMmMidi::DrainSends() noexcept {
    // Whoever finds the output free writes everything queued; having let go
    // it looks once more, for a sender that found it still busy.
    for (;;) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_writing.exchange(true, std::memory_order_acquire)) return;
        bool wrote = false;
        uint32_t packed;
        while (m_sends.TryPop(packed)) {
            WriteOne(packed);
            wrote = true;
        }
        m_writing.store(false, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_sends.Empty()) return;
        // A sender has taken a place and not filled it yet.
        if (!wrote) std::this_thread::yield();
    }
}

void WinMmMidi::WriteOne(uint32_t packed) noexcept {
    const MMRESULT result = midiOutShortMsg(m_out, packed);
    if (result == MMSYSERR_NOERROR) {
        m_notes.Track(packed);
        return;
    }
    Add(m_sendErrors);
    ReportLoss(MonitorList::Out, MonitorKind::Unsent);
    // Busy is the device's moment; anything else means it is no longer there.
    if (result != MIDIERR_NOTREADY) m_outConnected.store(false, std::memory_order_release);
}

void WinMmMidi::SendReset(MonitorSink* shownIn) {
    EndStartedReset();
    const std::atomic<bool> never{false};
    PaceReset(shownIn, never);
}

void WinMmMidi::StartReset(MonitorSink* shownIn) {
    {
        std::lock_guard lock(m_resetMutex);
        m_resetShownIn = shownIn;
        if (m_resetUnderWay) {
            m_resetAgain = true;
            return;
        }
        m_resetUnderWay = true;
    }
    // The thread before has ended its work (it was no longer under way).
    if (m_resetThread.joinable()) m_resetThread.join();
    m_resetCancel.store(false, std::memory_order_relaxed);
    m_resetThread = std::thread([this] { RunStartedReset(); });
}

bool WinMmMidi::ResetUnderWay() const {
    std::lock_guard lock(m_resetMutex);
    return m_resetUnderWay;
}

void WinMmMidi::RunStartedReset() {
    for (;;) {
        MonitorSink* shownIn = nullptr;
        {
            std::lock_guard lock(m_resetMutex);
            shownIn = m_resetShownIn;
            m_resetAgain = false;
        }
        PaceReset(shownIn, m_resetCancel);
        std::lock_guard lock(m_resetMutex);
        if (!m_resetAgain || m_resetCancel.load(std::memory_order_relaxed)) {
            m_resetUnderWay = false;
            return;
        }
    }
}

void WinMmMidi::EndStartedReset() {
    m_resetCancel.store(true, std::memory_order_relaxed);
    if (m_resetThread.joinable()) m_resetThread.join();
    m_resetCancel.store(false, std::memory_order_relaxed);
    std::lock_guard lock(m_resetMutex);
    m_resetUnderWay = false;
    m_resetAgain = false;
}

void WinMmMidi::PaceReset(MonitorSink* shownIn, const std::atomic<bool>& cancel) {
    // Every send so far is on the wire first, so the note record is final.
    FlushSends();
    uint32_t cursor = 0;
    uint32_t message = 0;
    uint32_t inBurst = 0;
    while (m_notes.NextResetMessage(cursor, message)) {
        if (inBurst == kResetBurst) {
            FlushSends();
            if (cancel.load(std::memory_order_relaxed)) return;
            Sleep(kResetPauseMs);
            inBurst = 0;
        }
        const bool taken = SendShort(message, MidiParser::MessageLength(static_cast<uint8_t>(message)));
        ++inBurst;
        if (shownIn == nullptr) continue;
        shownIn->Append({MonitorList::Out, MonitorKind::Short, message});
        if (!taken) shownIn->Append({MonitorList::Out, MonitorKind::Unsent, 1});
    }
    FlushSends();
}

void WinMmMidi::ReportLoss(MonitorList list, MonitorKind kind) noexcept {
    if (MonitorSink* sink = m_lossSink.load(std::memory_order_acquire)) sink->Append({list, kind, 1});
}

WinMmMidi::Counts WinMmMidi::Totals() const noexcept {
    Counts counts;
    counts.shortIn = m_shortIn.load(std::memory_order_relaxed);
    counts.longIn = m_longIn.load(std::memory_order_relaxed);
    counts.errorsIn = m_errorsIn.load(std::memory_order_relaxed);
    counts.longErrorsIn = m_longErrorsIn.load(std::memory_order_relaxed);
    counts.sendErrors = m_sendErrors.load(std::memory_order_relaxed);
    return counts;
}

}  // namespace kv
