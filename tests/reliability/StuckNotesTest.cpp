// SPDX-License-Identifier: GPL-3.0-or-later
// No stuck notes: after the output device is switched or the program ends,
// every note on that reached a port has been followed by its note off on that
// port, delayed note offs pending at that moment included. The program runs
// in this process against a private JACK server; peers play the keyboard and
// the two synthesizers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QComboBox>

#include "monitor/MonitorListModel.h"
#include "persist/RecordCodec.h"

#include "JackTest.h"
#include "ProgramHarness.h"

namespace kv::test {
namespace {

class StuckNotes : public JackTest {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_keys = std::make_unique<JackPeer>("kvkeys");
        m_synthA = std::make_unique<JackPeer>("kvsynthA");
        m_synthB = std::make_unique<JackPeer>("kvsynthB");
        ASSERT_TRUE(m_keys->Ok() && m_synthA->Ok() && m_synthB->Ok());
    }

    // The table of these tests: channel 1 note 60 at once, its note off 700 ms
    // later; note 62 sounds 500 ms late and ends 800 ms late; channel 2
    // passes. The delays leave a slow machine time to switch while they run.
    static SetupData DelayTable() {
        SetupData record{};
        record.assign[0] = Entry(kNoteOn, 0, 60, kNoteOn, 0, 60, 0);
        record.assign[1] = Entry(kNoteOff, 0, 60, kNoteOff, 0, 60, 700);
        record.assign[2] = Entry(kNoteOn, 0, 62, kNoteOn, 0, 62, 500);
        record.assign[3] = Entry(kNoteOff, 0, 62, kNoteOff, 0, 62, 800);
        record.assignCount = 4;
        return record;
    }

    std::unique_ptr<CKorvantaDlg> Start(const SetupData& record) {
        return StartWindow(m_folder.Path(), record, m_keys->OutPort(), m_synthA->InPort());
    }

    void Play(const std::vector<Bytes>& messages) {
        std::vector<JackPeer::Outgoing> batch;
        for (uint32_t i = 0; i < messages.size(); ++i) batch.push_back({messages[i], i});
        ASSERT_TRUE(m_keys->Send(batch));
    }

    static bool Received(const JackPeer& peer, const Bytes& message) {
        for (const JackPeerEvent& e : peer.Received())
            if (e.bytes == message) return true;
        return false;
    }
    bool WaitUntilReceived(const JackPeer& peer, const Bytes& message, int limitMs = 5000) {
        return WaitFor([&] { return Received(peer, message); }, limitMs);
    }
    // Lets every delayed message of the table fall due, and then some cycles.
    void LetDelaysPass() {
        WaitFor([] { return false; }, 1000);
        m_synthA->WaitCycles(4);
        m_synthB->WaitCycles(4);
    }

    static void ExpectNoneSounding(const JackPeer& peer, const char* what) {
        const std::vector<int> left = SoundingNotes(peer.Received());
        EXPECT_TRUE(left.empty()) << what << ": notes left sounding at " << peer.Name() << ": " << DescribeNotes(left);
    }

    TempFolder m_folder;
    std::unique_ptr<JackPeer> m_keys, m_synthA, m_synthB;
};

// Notes sounding at the old port (mapped, delayed, passed through) are turned
// off there; the delayed note offs pending at the switch come out of the new
// port, and so does a delayed note on pending then, followed by its note off.
TEST_F(StuckNotes, SwitchingTheOutputWithDelayedMessagesPending) {
    auto dlg = Start(DelayTable());
    ASSERT_TRUE(Boxes::Texts().empty());
    Play({{0x90, 60, 100}, {0x90, 62, 90}, {0x91, 64, 80}});
    ASSERT_TRUE(WaitUntilReceived(*m_synthA, {0x90, 62, 90}));  // the delayed one
    // Both delayed note offs pending, and a second delayed note on of 62.
    Play({{0x80, 60, 0}, {0x80, 62, 0}, {0x90, 62, 70}});
    Pick(dlg->m_outDeviceCombo, IndexOf(dlg->m_outDeviceCombo, m_synthB->InPort()));
    EXPECT_TRUE(Boxes::Texts().empty());
    LetDelaysPass();
    ExpectNoneSounding(*m_synthA, "after the switch");
    EXPECT_TRUE(Received(*m_synthB, {0x80, 60, 0})) << "pending delayed note off lost at the switch";
    ASSERT_TRUE(Received(*m_synthB, {0x90, 62, 70})) << "pending delayed note on lost at the switch";
    Play({{0x80, 62, 0}});
    ASSERT_TRUE(WaitUntilReceived(*m_synthB, {0x80, 62, 0}));
    ExpectNoneSounding(*m_synthB, "on the new port");
    dlg->done(QDialog::Accepted);
    ExpectNoneSounding(*m_synthA, "at the end");
    ExpectNoneSounding(*m_synthB, "at the end");
}

// Ending while delayed note offs (and a delayed note on) are pending: the
// pending timers are dropped, and every note that went out is turned off.
TEST_F(StuckNotes, EndingWithDelayedNoteOffsPending) {
    auto dlg = Start(DelayTable());
    Play({{0x90, 60, 100}, {0x90, 62, 90}, {0x91, 64, 80}});
    ASSERT_TRUE(WaitUntilReceived(*m_synthA, {0x90, 62, 90}));
    Play({{0x80, 60, 0}, {0x80, 62, 0}, {0x90, 62, 70}});
    ASSERT_TRUE(WaitUntilReceived(*m_synthA, {0x80, 60, 0}, 300) == false) << "the delayed note off came early";
    {
        HangGuard guard("ending the program", std::chrono::seconds(20));
        dlg->done(QDialog::Accepted);
    }
    m_synthA->WaitCycles(4);
    ExpectNoneSounding(*m_synthA, "after the end");
    dlg.reset();
    LetDelaysPass();
    ExpectNoneSounding(*m_synthA, "after the timers' times");
}

// Every note of every channel sounding at once, more than any queue of the
// output holds: all of them are turned off, when switching and when ending.
TEST_F(StuckNotes, EveryNoteOfEveryChannelSounding) {
    auto dlg = Start(SetupData{});
    auto playAll = [&] {
        for (int channel = 0; channel < 16; ++channel) {
            std::vector<Bytes> notes;
            for (int note = 0; note < 128; ++note)
                notes.push_back({static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), 64});
            Play(notes);
        }
    };
    playAll();
    ASSERT_TRUE(WaitFor([&] { return m_synthA->Received().size() >= 2048; }));
    ASSERT_EQ(SoundingNotes(m_synthA->Received()).size(), 2048u);
    Pick(dlg->m_outDeviceCombo, IndexOf(dlg->m_outDeviceCombo, m_synthB->InPort()));
    m_synthA->WaitCycles(4);
    ExpectNoneSounding(*m_synthA, "after the switch");

    playAll();
    ASSERT_TRUE(WaitFor([&] { return SoundingNotes(m_synthB->Received()).size() >= 2048; }));
    {
        HangGuard guard("ending the program", std::chrono::seconds(20));
        dlg->done(QDialog::Accepted);
    }
    m_synthB->WaitCycles(4);
    ExpectNoneSounding(*m_synthB, "after the end");
}

// A note on that goes out late (its entry has a delay) and the note off that
// the player sends around the time it falls due, at many spacings: whichever
// of the two the program sends first, once it has ended nothing may sound at
// the port. (Where the note off is sent first the note on sounds until the
// end, as the table asks; ending must turn it off.) A note off that overtakes
// its note on on the way to the port leaves a note that the program believes
// is off, so ending does not turn it off.
TEST_F(StuckNotes, DelayedNoteOnMeetsItsNoteOffAroundItsTime) {
    SetupData record{};
    for (int note = 0; note < 64; ++note) record.assign[note] = Entry(kNoteOn, 0, note, kNoteOn, 0, note, 20);
    record.assignCount = 64;
    auto dlg = Start(record);
    const uint32_t period = m_keys->Period();
    const uint32_t delayFrames = m_keys->SampleRate() * 20 / 1000;
    // Spacings from one period before the delay to two after it, in frames.
    for (int note = 0; note < 64; ++note) {
        const uint32_t gap = delayFrames - period + static_cast<uint32_t>(note) * (3 * period) / 64;
        const auto key = static_cast<uint8_t>(note);
        ASSERT_TRUE(m_keys->Send(Bytes{0x90, key, 100}, 0));
        if (gap / period > 1) m_keys->WaitCycles(gap / period - 1);
        ASSERT_TRUE(m_keys->Send(Bytes{0x80, key, 0}, gap % period));
    }
    LetDelaysPass();
    {
        HangGuard guard("ending the program", std::chrono::seconds(20));
        dlg->done(QDialog::Accepted);
    }
    m_synthA->WaitCycles(4);
    const std::vector<int> left = SoundingNotes(m_synthA->Received());
    std::string detail;
    for (int key : left) {
        // The order the program sent them in (its OUT list) against the port's.
        detail += "\n  note " + std::to_string(key % 128) + ": program sent";
        const QString name = QStringLiteral(" %1 - ").arg(key % 128, 3, 10, QLatin1Char('0'));
        for (int row = 0; row < dlg->m_outModel->Count(); ++row)
            if (dlg->m_outModel->Text(row).contains(name))
                detail += " \"" + dlg->m_outModel->Text(row).toStdString() + "\"";
        detail += "; port got";
        for (const JackPeerEvent& e : m_synthA->Received())
            if (e.bytes.size() == 3 && e.bytes[1] == key % 128 && (e.bytes[0] & 0xE0) == 0x80)
                detail += std::string((e.bytes[0] & 0xF0) == 0x90 ? " on@" : " off@") + std::to_string(e.frame);
    }
    EXPECT_TRUE(left.empty()) << "notes left sounding after the end: " << DescribeNotes(left) << detail;
}

// The real program, ended by SIGTERM (Ctrl+C, the end of a session) while
// notes sound and delayed note offs are pending.
TEST_F(StuckNotes, RealProgramEndedBySigtermWithNotesSounding) {
    const auto config = m_folder.Path() / "config";
    SetupData record = DelayTable();
    std::tie(record.inDevice, record.outDevice) =
        PortPositions(config / "Korvanta", m_keys->OutPort(), m_synthA->InPort());
    WriteSettingsRecord(config / "Korvanta", record);
    ChildProgram program(config);
    ASSERT_TRUE(program.Started());
    // The program is ready once a note gets through.
    ASSERT_TRUE(WaitFor([&] {
        if (program.Exited()) return true;
        m_keys->Send(Bytes{0x91, 64, 80});
        return !m_synthA->Received().empty();
    }, 15000)) << program.Log();
    ASSERT_FALSE(program.Exited()) << program.Log();
    Play({{0x90, 60, 100}, {0x90, 62, 90}, {0x91, 65, 80}});
    ASSERT_TRUE(WaitUntilReceived(*m_synthA, {0x90, 62, 90}));
    Play({{0x80, 60, 0}, {0x80, 62, 0}, {0x90, 62, 70}});
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(std::chrono::seconds(20))) << "no end within 20 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(program.Status()) && WEXITSTATUS(program.Status()) == 0) << program.Log();
    m_synthA->WaitCycles(4);
    ExpectNoneSounding(*m_synthA, "after SIGTERM");
}

// A burst: many delayed messages falling due within a millisecond or two (a
// sequencer sending chords, a controller's panic button). Two cycles of a
// JACK port full of note ons and offs, the first delayed 5 ms more than the
// second, so that they fall due together. Each delayed note on and the last
// delayed note off of each note go out exactly once, and once the program
// has ended nothing sounds.
TEST_F(StuckNotes, BurstOfDelayedMessagesFallingDueTogether) {
    SetupData record{};
    int i = 0;
    for (uint8_t channel = 0; channel < 2; ++channel)
        for (int note = 0; note < 64; ++note) {
            const int32_t delay = channel == 0 ? 105 : 100;
            record.assign[i++] = Entry(kNoteOn, channel, note, kNoteOn, channel, note, delay);
            record.assign[i++] = Entry(kNoteOff, channel, note, kNoteOff, channel, note, delay);
        }
    record.assignCount = i;
    auto dlg = Start(record);
    // A port full: 2560 events a cycle on jackd; 1280 on PipeWire, whose
    // ports carry at most 1364 short messages a cycle.
    const int kRounds = JackServer::SelectedBackend() == JackServer::Backend::PipeWire ? 10 : 20;
    for (uint8_t channel = 0; channel < 2; ++channel) {
        std::vector<JackPeer::Outgoing> burst;
        for (int round = 0; round < kRounds; ++round)
            for (int note = 0; note < 64; ++note) {
                const auto offset = static_cast<uint32_t>(burst.size() / 16);
                burst.push_back({{static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), 100}, offset});
                burst.push_back({{static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0}, offset});
            }
        ASSERT_TRUE(m_keys->Send(burst));
    }
    LetDelaysPass();
    size_t ons = 0, offs = 0;
    for (const JackPeerEvent& e : m_synthA->Received()) {
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90) ++ons;
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x80) ++offs;
    }
    // What the program itself sent, by its OUT lines.
    int sentOns = 0, sentOffs = 0;
    WaitFor([&] { return dlg->m_outModel->Count() >= 128 * kRounds + 128; }, 2000);
    for (int row = 0; row < dlg->m_outModel->Count(); ++row) {
        sentOns += dlg->m_outModel->Text(row).contains(QStringLiteral("note on")) ? 1 : 0;
        sentOffs += dlg->m_outModel->Text(row).contains(QStringLiteral("note off")) ? 1 : 0;
    }
    int receivedOns = 0;
    for (int row = 0; row < dlg->m_inModel->Count(); ++row)
        receivedOns += dlg->m_inModel->Text(row).contains(QStringLiteral("note on")) ? 1 : 0;
    ASSERT_EQ(receivedOns, 128 * kRounds) << "the burst did not reach the program whole";
    EXPECT_EQ(ons, 128u * kRounds) << "delayed note ons lost or doubled on the way to the port; the program sent "
                                   << sentOns;
    EXPECT_EQ(offs, 128u) << "delayed note offs lost or doubled on the way to the port (only the last of each note "
                             "is due); the program sent "
                          << sentOffs;
    dlg->done(QDialog::Accepted);
    m_synthA->WaitCycles(4);
    ExpectNoneSounding(*m_synthA, "after the end");
}

}  // namespace
}  // namespace kv::test
