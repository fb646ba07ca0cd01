// SPDX-License-Identifier: GPL-3.0-or-later
// The editor changes the live table: with traffic from a JACK peer through the
// real ports, engine, timers and monitor queue, every change applies to the
// next incoming message while the editor is still open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "JackPeer.h"
#include "JackTest.h"
#include "QtTestApp.h"
#include "desktop/FileDialogs.h"
#include "editor/CAssignDlg.h"
#include "editor/CChanelConvDlg.h"
#include "editor/CScaleDlg.h"
#include "midi/MidiDevices.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"
#include "timing/TimerService.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::ControlById;
using test::WhenModal;

class EditorTrafficTest : public test::JackTest {
protected:
    void SetUp() override {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        test::CapturedBoxes::Clear();
        peer = std::make_unique<test::JackPeer>("kveditorpeer");
        ASSERT_TRUE(peer->Ok());
        devices = std::make_unique<MidiDevices>("KorvantaEditorTest");
        engine = std::make_unique<RoutingEngine>(table, devices->Output(), timers, monitor);
        ASSERT_TRUE(devices->OpenInput({peer->OutPort(), kMidiApiJack, peer->OutPort()}, &RoutingEngine::MidiInProc,
                                       engine.get()));
        ASSERT_TRUE(devices->OpenOutput({peer->InPort(), kMidiApiJack, peer->InPort()}));
        editor = std::make_unique<CAssignDlg>(table);
        editor->show();
    }

    void TearDown() override {
        editor.reset();
        if (devices) devices->CloseInput();
        devices.reset();
        timers.Stop();
        SetAskLoadPath({});
    }

    // Sends one message from the peer and returns the first message that
    // comes back, or nothing when none does.
    std::optional<Bytes> RoundTrip(const Bytes& message) {
        peer->ClearReceived();
        if (!peer->Send(message)) return std::nullopt;
        if (!peer->WaitForEvents(1)) return std::nullopt;
        return peer->Received().front().bytes;
    }

    QPushButton* Button(int id) { return ControlById<QPushButton>(editor.get(), id); }
    QComboBox* Combo(int id) { return ControlById<QComboBox>(editor.get(), id); }

    SetupData record{};
    AssignTable table{record};
    TimerService timers;
    MonitorQueue monitor;
    std::unique_ptr<test::JackPeer> peer;
    std::unique_ptr<MidiDevices> devices;
    std::unique_ptr<RoutingEngine> engine;
    std::unique_ptr<CAssignDlg> editor;
};

TEST_F(EditorTrafficTest, AddedAndDeletedEntriesApplyToTheNextMessage) {
    const Bytes noteOn{0x90, 60, 100};
    EXPECT_EQ(RoundTrip(noteOn), noteOn) << "no entry: passes unchanged";

    // note on [CH01] 060 -> note on [CH02] 072 (0)
    Combo(1006)->setCurrentIndex(0);
    Combo(1007)->setCurrentIndex(0);
    Combo(1014)->setCurrentIndex(1);
    Combo(1009)->setCurrentIndex(72);
    Button(1012)->click();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(RoundTrip(noteOn), (Bytes{0x91, 72, 100}));

    // A second entry for the same input is appended behind it and never applies.
    Combo(1009)->setCurrentIndex(10);
    Button(1012)->click();
    EXPECT_EQ(RoundTrip(noteOn), (Bytes{0x91, 72, 100}));

    // Deleting the first lets the second apply.
    ControlById<QListWidget>(editor.get(), 1005)->setCurrentRow(0);
    Button(1015)->click();
    EXPECT_EQ(RoundTrip(noteOn), (Bytes{0x91, 10, 100}));

    Button(1016)->click();  // clear
    EXPECT_EQ(RoundTrip(noteOn), noteOn);
    EXPECT_TRUE(editor->isVisible());
}

TEST_F(EditorTrafficTest, GeneratedBlocksApplyToTheNextMessage) {
    WhenModal<CChanelConvDlg>([](CChanelConvDlg* dlg) {
        ControlById<QComboBox>(dlg, 1013)->setCurrentIndex(0);
        ControlById<QComboBox>(dlg, 1014)->setCurrentIndex(2);
        ControlById<QPushButton>(dlg, 1)->click();
    });
    Button(1018)->click();
    ASSERT_EQ(table.Count(), MAX_ASSIGN);
    EXPECT_EQ(RoundTrip({0x90, 64, 90}), (Bytes{0x92, 64, 90}));
    EXPECT_EQ(RoundTrip({0x80, 64, 0}), (Bytes{0x82, 64, 0}));
    EXPECT_EQ(RoundTrip({0x91, 64, 90}), (Bytes{0x91, 64, 90})) << "other channels pass";

    Button(1016)->click();
    WhenModal<CScaleDlg>([](CScaleDlg* dlg) {
        ControlById<QComboBox>(dlg, 1023)->setCurrentIndex(0);  // Okinawa
        ControlById<QComboBox>(dlg, 1019)->setCurrentIndex(0);
        ControlById<QPushButton>(dlg, 1)->click();
    });
    Button(1019)->click();
    ASSERT_EQ(table.Count(), MAX_ASSIGN);
    EXPECT_EQ(RoundTrip({0x90, 62, 80}), (Bytes{0x90, 60, 80}));
    EXPECT_EQ(RoundTrip({0x80, 62, 0}), (Bytes{0x80, 60, 0})) << "note off follows its note on";
    EXPECT_TRUE(editor->isVisible());
}

TEST_F(EditorTrafficTest, LoadedFileAppliesToTheNextMessage) {
    std::string pattern = (fs::temp_directory_path() / "kv-traffic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "map.dat";
    {
        // One entry: program change [CH01] 005 -> program change [CH04] 020.
        const int32_t words[] = {1, 2, 0, 5, 2, 3, 20, 0};
        std::ofstream out(file, std::ios::binary);
        for (int32_t w : words)
            for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>(static_cast<uint32_t>(w) >> shift));
    }
    SetAskLoadPath([file](QWidget*) -> std::optional<fs::path> { return file; });

    EXPECT_EQ(RoundTrip({0xC0, 5}), (Bytes{0xC0, 5}));
    Button(1021)->click();
    ASSERT_EQ(table.Count(), 1);
    EXPECT_EQ(RoundTrip({0xC0, 5}), (Bytes{0xC3, 20}));
    EXPECT_TRUE(test::CapturedBoxes::Texts().empty());
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace kv
