// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's MIDI ports: enumeration of the input and output ports of every
// MIDI system that works on the machine, one open input that hands messages to
// a callback, and one open output that the engine sends to.
//
// ALSA and JACK each go through a client of the program's own (AlsaSeqClient,
// JackMidi); with JACK on both sides a message routed at once leaves in the
// same cycle at the same frame as it arrived. On Windows the devices are
// WinMM's (WinMmMidi) and the ALSA and JACK members say there is none.
//
// Thread rules: every member except Output().Send() is called on the
// user-interface thread. Output().Send() may be called from any thread; it
// never blocks and never allocates, and a send while the output is closed or
// being replaced goes to the old port before it closes, to the new one, or
// nowhere.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/JackCounters.h"
#include "midi/MidiInCallback.h"
#include "midi/MidiOpenError.h"
#include "midi/PortChoice.h"
#include "routing/MidiOutput.h"
#include "routing/MonitorSink.h"
#include "routing/OneShotTimers.h"

namespace kv {

class SwitchableOutput;

struct MidiPortInfo {
    std::string name;  // shown in the device lists
    int api = 0;       // kMidiApiAlsa, kMidiApiJack or kMidiApiWinMm (PortChoice.h)
    std::string id;    // what the implementation needs to open it again
};

class MidiDevices {
public:
    // clientName is the base of the program's own MIDI client names; a
    // client of that name already there makes ours differ (JACK's rename,
    // or a -2, -3... suffix on ALSA).
    explicit MidiDevices(std::string clientName = "Korvanta");
    // Sends through output, which must outlive this object: whoever sends
    // (the engine, its timers) can then outlive the ports.
    MidiDevices(SwitchableOutput& output, std::string clientName);
    ~MidiDevices();  // closes the input, then resets and closes the output
    MidiDevices(const MidiDevices&) = delete;
    MidiDevices& operator=(const MidiDevices&) = delete;

    // Stable order: ALSA ports first, then JACK ports, each in its system's
    // order (on Windows WinMM's devices in its order, twins numbered as
    // TwinNames says). The program's own ports never appear. A MIDI system
    // that cannot start adds no ports.
    std::vector<MidiPortInfo> InputPorts();
    std::vector<MidiPortInfo> OutputPorts();

    // The MIDI systems this build reaches (kMidiApiAlsa and kMidiApiJack, or
    // kMidiApiWinMm), in list order; a port of another is never listed.
    static std::vector<int> Systems();
    // Whether the system of api could be reached now (a JACK server runs,
    // the ALSA sequencer is there), so that its ports are listed.
    bool SystemReached(int api) const;

    // Opens and starts the input; the callback is set before the port opens.
    // Closes any input open before. False when it cannot be opened.
    bool OpenInput(const MidiPortInfo& port, MidiInCallback callback, void* context);
    // Stops and closes the input; returns only when no callback runs.
    void CloseInput();

    // Opens the output, after resetting and closing any output open before.
    // False when it cannot be opened (then none is open).
    bool OpenOutput(const MidiPortInfo& port);
    // Note off for every note sent and not yet turned off, then sustain off
    // and all notes off on the 16 channels; these reach the port before it
    // closes (on JACK spread over cycles, JackMidi::kResetPerCycle at most
    // in each; on ALSA AlsaSeqClient::kResetPerRound at most in each of its
    // rounds). Then closes the output. Nothing when none is open.
    void ResetAndCloseOutput();

    // Silences the open output and keeps it open: the same messages as
    // ResetAndCloseOutput, after every send made so far, each shown through
    // shownIn as an OUT line where it goes out (and a line for any not
    // sent). They go out over the coming JACK cycles or ALSA rounds, paced
    // as for ResetAndCloseOutput, and this returns at once; a later reset or close takes
    // over from one still under way. Nothing when no output is open.
    void SilenceOutput(MonitorSink& shownIn);

    // Messages an output took but could not send after all (a later JACK
    // cycle had no room for them) are shown through sink as Unsent records,
    // where they were lost. Call before opening an output; the sink must
    // outlive this object. Messages an output refuses at once are the
    // sender's to report (Output().Send() returns false).
    void ReportLossesTo(MonitorSink* sink);

    // For a port that went away: forgets the notes sent (they cannot be
    // turned off there any more) and closes the output without sending.
    void DropOutput();

    // True while the open input (output) is connected to its port: false
    // once the port went away (on JACK also once the connection ended).
    bool InputConnected() const;
    bool OutputConnected() const;

    // Why the last OpenInput (OpenOutput) failed; None after one that
    // worked. InUse: another program holds the device (WinMM).
    MidiOpenError InputOpenError() const;
    MidiOpenError OutputOpenError() const;

    // Systems that announce nothing (WinMM) are looked at again here: on
    // Windows the window calls it on WM_DEVICECHANGE and every kRescanMs.
    // Lists that changed count in DeviceListChanges(), those where a device
    // went also in DevicesGone(). Elsewhere nothing happens and both stay 0.
    static constexpr int kRescanMs = 2000;
    void Rescan();
    uint64_t DeviceListChanges() const;
    uint64_t DevicesGone() const;

    // The same for the ALSA sequencer's announcements of clients and ports
    // that start, change, end, and of subscriptions.
    // The name the open ALSA input's (output's) port has now, found by its
    // address; empty when none is open on ALSA or it is gone.
    std::string AlsaPeerNameNow(bool input) const;
    uint64_t AlsaPortChanges() const;
    uint64_t AlsaPortsGone() const;
    int AlsaChangeFd() const;
    void ConsumeAlsaChange();

    // Counts changes of the JACK port lists and ports gone (see JackMidi.h),
    // for looking only when something changed.
    uint64_t JackPortChanges() const;
    uint64_t JackPortsGone() const;
    // Readable once JackPortChanges() moved since ConsumeJackChange(); -1
    // when there is no descriptor (then only looking finds changes).
    int JackChangeFd() const;
    void ConsumeJackChange();
    // True when a JACK client was open and its server went away.
    bool JackLost() const;
    // Opens the JACK client once a server is there: again after one went
    // away, or for the first time when none ran at start. Closes an input
    // or output of JACK first (the notes sent there are forgotten). True
    // when it runs now; false at once while it runs.
    bool ReviveJack();

    // The engine's output: sends to the open port, or nowhere.
    MidiOutput& Output();

    // The names the program's clients were given ("" for a system that is
    // not running).
    std::string JackClientName() const;
    std::string AlsaClientName() const;
    // True while the JACK client is connected and its server still runs.
    bool JackRunning() const;
    // Sends the JACK side could not carry (full ring, server gone), and
    // delayed sends lost because the JACK client's frame timers were full.
    uint64_t DroppedSends() const;
    // What the JACK side read, wrote and lost, counted where it happened.
    JackCounters JackCounts() const;

    // The engine's delayed sends on the JACK frame clock (see DelayTimers).
    // True when the calling thread is the JACK client's process thread in a
    // cycle (handling its input) and the open output is JACK too: only then
    // can a delayed send be placed at its exact frame. Any thread.
    bool FrameClockHere() const noexcept;
    // Only where FrameClockHere(): a timer that fires at the frame of the
    // event being handled plus delayMs. 0 when none can be started.
    TimerId StartOnFrameClock(uint32_t delayMs, TimerCallback callback, void* context, uint32_t userValue) noexcept;
    // Any thread: cancels a pending frame-clock timer.
    void KillOnFrameClock(TimerId timerId) noexcept;
    // Any thread: the frame-clock timer is pending.
    bool ArmedOnFrameClock(TimerId timerId) const noexcept;
    // User-interface thread: cancels every frame-clock timer and returns once
    // none runs; none fires afterwards.
    void StopFrameClock() noexcept;
    // User-interface thread: cancels every frame-clock timer pending now and
    // returns once none of them runs; later ones start as before.
    void CancelFrameClockTimers() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kv
