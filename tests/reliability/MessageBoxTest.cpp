// SPDX-License-Identifier: GPL-3.0-or-later
// Every message box of the program, as a user sees it: a real window on a
// private X server (Xvfb), with its exact text, the warning icon, only an OK
// button and the caption "korvanta". A screenshot of each is kept in
// test-output/message-boxes/. Where a real code path raises the box, it is
// raised that way.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <memory>

#include "BoxWatcher.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "ReliabilitySupport.h"
#include "XvfbDisplay.h"
#include "app/CKorvantaDlg.h"
#include "desktop/FileDialogs.h"
#include "desktop/MessageBox.h"
#include "desktop/QtMessageBox.h"
#include "editor/CAssignDlg.h"
#include "persist/BlockFile.h"
#include "persist/MappingFile.h"
#include "routing/AssignTable.h"

namespace kv::test {
namespace {

// The texts exactly as the program must show them.
const std::string kFileOpenText =
    "ZEVO01000007 ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。\n"
    "あるいは、出力フォルダや作業フォルダの設定などを確認してください。";
const std::string kDataShortText = "ZEVO0100000A データが大きすぎます。";
const std::string kNoOutputText = "MIDI出力デバイスが使用できません！";
const std::string kCannotOpenInputText = "MIDI入力デバイスが開けません！";
const std::string kCannotOpenOutputText = "MIDI出力デバイスが開けません！";
const std::string kTypeErrorText = "CAssignDlg";
const std::string kTableFullText = "マッピングは256件までです。";
const std::string kLoadFailedText = "マッピングファイルを読み込めませんでした。";
const std::string kSaveFailedText = "マッピングファイルを保存できませんでした。";

// Xvfb and the application for the whole run; tests skip when Xvfb cannot start.
class XvfbEnvironment : public ::testing::Environment {
public:
    static bool Ready() { return s_ready; }
    static const std::string& Reason() { return s_reason; }

    void SetUp() override {
        if (!m_display.Start(&s_reason)) return;
        // The real X11 platform, whatever the test command chose for others.
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "korvanta";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            s_reason = "Qt did not start on the X11 platform";
            return;
        }
        InstallQtMessageBoxHandler();
        s_ready = true;
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        m_app.reset();
        m_display.Stop();
    }

private:
    XvfbDisplay m_display;
    std::unique_ptr<QApplication> m_app;
    static inline bool s_ready = false;
    static inline std::string s_reason;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

std::string ShotFolder() { return TestOutputFolder("message-boxes").string(); }

class MessageBoxUi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbEnvironment::Ready()) GTEST_SKIP() << "no X server for real windows: " << XvfbEnvironment::Reason();
        UseNoJackServer();
    }
};

// What every box of the program must look like.
void ExpectProgramBox(const SeenBox& box, const std::string& text, bool systemModal) {
    SCOPED_TRACE("box \"" + box.text + "\"");
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, QStringLiteral("korvanta"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.buttonCount, 1);
    EXPECT_TRUE(box.exposed) << "not shown by the X server";
    EXPECT_TRUE(box.modal) << "not modal";
    EXPECT_TRUE(box.closedByOk) << "pressing OK did not close it";
    EXPECT_GT(box.distinctColours, 2) << "screenshot " << box.file << " is blank";
    EXPECT_FALSE(box.screenshot.isNull());
    // The settings file's boxes are system-modal: above every window of the program.
    EXPECT_EQ(box.staysOnTop, systemModal);
}

std::vector<std::string> Texts(const std::vector<SeenBox>& boxes) {
    std::vector<std::string> texts;
    for (const SeenBox& b : boxes) texts.push_back(b.text);
    return texts;
}

struct BoxCase {
    const char* name;  // also the screenshot's file name
    const std::string* text;
    BoxModality modality;
};

const BoxCase kBoxCases[] = {
    {"file-open-error", &kFileOpenText, BoxModality::System},
    {"data-too-short", &kDataShortText, BoxModality::System},
    {"no-output-device", &kNoOutputText, BoxModality::Application},
    {"cannot-open-input", &kCannotOpenInputText, BoxModality::Application},
    {"cannot-open-output", &kCannotOpenOutputText, BoxModality::Application},
    {"assign-type-error", &kTypeErrorText, BoxModality::Application},
    {"mapping-table-full", &kTableFullText, BoxModality::Application},
    {"mapping-load-failed", &kLoadFailedText, BoxModality::Application},
    {"mapping-save-failed", &kSaveFailedText, BoxModality::Application},
};

// Each text once through the program's message box function.
TEST_F(MessageBoxUi, EveryTextShowsWithWarningIconOkAndCaption) {
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        BoxWatcher watcher(ShotFolder(), c.name, true);
        ShowMessageBox(*c.text, c.modality);
        ASSERT_EQ(watcher.Seen().size(), 1u);
        ExpectProgramBox(watcher.Seen()[0], *c.text, c.modality == BoxModality::System);
    }
}

TEST_F(MessageBoxUi, SettingsFileTextsComeFromTheSettingsFileCode) {
    EXPECT_EQ(FileErrorText(kErrorFileOpen), kFileOpenText);
    EXPECT_EQ(FileErrorText(kErrorDataShort), kDataShortText);
}

// A settings file shorter than a record, on a machine without any MIDI system:
// the short-file box, then both output boxes in start-up order.
TEST_F(MessageBoxUi, StartUpWithShortSettingsFileAndNoMidiSystem) {
    TempFolder folder;
    WriteBytes(SettingsFileIn(folder.Path()), std::vector<uint8_t>(100, 0));
    BoxWatcher watcher(ShotFolder(), "startup-short-settings");
    CKorvantaDlg::Options options;
    options.dataFolder = folder.Path();
    CKorvantaDlg dlg(options);
    ASSERT_EQ(Texts(watcher.Seen()), (std::vector<std::string>{kDataShortText, kNoOutputText, kCannotOpenOutputText}));
    ExpectProgramBox(watcher.Seen()[0], kDataShortText, true);
    ExpectProgramBox(watcher.Seen()[1], kNoOutputText, false);
    ExpectProgramBox(watcher.Seen()[2], kCannotOpenOutputText, false);
    dlg.done(QDialog::Accepted);
    EXPECT_EQ(watcher.Seen().size(), 3u) << "closing showed a box";
}

// The settings file cannot be replaced (a folder stands in its place): closing
// the window says so in the system-modal file box and still ends.
TEST_F(MessageBoxUi, SettingsFileCannotBeWrittenWhenTheWindowCloses) {
    TempFolder folder;
    std::filesystem::create_directories(SettingsFileIn(folder.Path()));
    std::unique_ptr<CKorvantaDlg> dlg;
    {
        BoxWatcher startUp(ShotFolder(), "startup-no-midi");
        CKorvantaDlg::Options options;
        options.dataFolder = folder.Path();
        dlg = std::make_unique<CKorvantaDlg>(options);
        EXPECT_EQ(Texts(startUp.Seen()), (std::vector<std::string>{kNoOutputText, kCannotOpenOutputText}));
    }
    dlg->show();
    BoxWatcher closing(ShotFolder(), "shutdown-settings-not-writable", true);
    dlg->done(QDialog::Rejected);
    ASSERT_EQ(closing.Seen().size(), 1u);
    ExpectProgramBox(closing.Seen()[0], kFileOpenText, true);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(std::filesystem::is_directory(SettingsFileIn(folder.Path())));
}

// The mapping editor's four boxes, each from the action that raises it.
class EditorBoxes : public MessageBoxUi {
protected:
    void TearDown() override {
        SetAskLoadPath({});
        SetAskSavePath({});
    }
    SetupData m_record{};
    TempFolder m_folder;
};

TEST_F(EditorBoxes, EntryWithUnknownTypeWhenTheListIsFilled) {
    m_record.assignCount = 2;
    m_record.assign[0] = {0, 0, 60, 0, 0, 61, 0};
    m_record.assign[1] = {7, 0, 60, 0, 0, 61, 0};  // no such input type
    AssignTable table(m_record);
    BoxWatcher watcher(ShotFolder(), "editor-unknown-type", true);
    CAssignDlg editor(table);
    ASSERT_EQ(watcher.Seen().size(), 1u);
    ExpectProgramBox(watcher.Seen()[0], kTypeErrorText, false);
}

TEST_F(EditorBoxes, AddingToAFullTable) {
    m_record.assignCount = MAX_ASSIGN;
    AssignTable table(m_record);
    CAssignDlg editor(table);
    editor.show();
    BoxWatcher watcher(ShotFolder(), "editor-table-full", true);
    editor.OnAdd();
    ASSERT_EQ(watcher.Seen().size(), 1u);
    ExpectProgramBox(watcher.Seen()[0], kTableFullText, false);
    EXPECT_EQ(table.Count(), MAX_ASSIGN);
}

TEST_F(EditorBoxes, LoadingADamagedMappingFile) {
    const auto damaged = m_folder.Path() / "damaged.dat";
    WriteBytes(damaged, {0x05, 0x00, 0x00});  // not even a whole count
    SetAskLoadPath([damaged](QWidget*) { return std::optional<std::filesystem::path>(damaged); });
    AssignTable table(m_record);
    CAssignDlg editor(table);
    editor.show();
    BoxWatcher watcher(ShotFolder(), "editor-load-failed", true);
    editor.OnLoad();
    ASSERT_EQ(watcher.Seen().size(), 1u);
    ExpectProgramBox(watcher.Seen()[0], kLoadFailedText, false);
}

TEST_F(EditorBoxes, SavingIntoAMissingFolder) {
    const auto target = m_folder.Path() / "missing" / "table.dat";
    SetAskSavePath([target](QWidget*) { return std::optional<std::filesystem::path>(target); });
    m_record.assignCount = 1;
    AssignTable table(m_record);
    CAssignDlg editor(table);
    editor.show();
    BoxWatcher watcher(ShotFolder(), "editor-save-failed", true);
    editor.OnSave();
    ASSERT_EQ(watcher.Seen().size(), 1u);
    ExpectProgramBox(watcher.Seen()[0], kSaveFailedText, false);
    EXPECT_FALSE(std::filesystem::exists(target));
}

// The device boxes from the main window's own code, with a private JACK
// server whose peers are the only MIDI ports.
class DeviceBoxes : public MessageBoxUi {
protected:
    void SetUp() override {
        MessageBoxUi::SetUp();
        if (IsSkipped()) return;
        if (!JackServer::Installed()) GTEST_SKIP() << "jackd is not installed (Debian package jackd2): test skipped";
        std::string error;
        JackServer* server = JackServer::Shared(&error);
        ASSERT_NE(server, nullptr) << "the private JACK server did not start: " << error;
        setenv("JACK_DEFAULT_SERVER", server->Name().c_str(), 1);
        m_keys = std::make_unique<JackPeer>("kvboxkeys");
        m_synth = std::make_unique<JackPeer>("kvboxsynth");
        ASSERT_TRUE(m_keys->Ok() && m_synth->Ok());
    }

    std::unique_ptr<CKorvantaDlg> Start(int32_t inDevice, int32_t outDevice) {
        SetupData record{};
        record.inDevice = inDevice;
        record.outDevice = outDevice;
        WriteSettingsRecord(m_folder.Path(), record);
        CKorvantaDlg::Options options;
        options.dataFolder = m_folder.Path();
        return std::make_unique<CKorvantaDlg>(options);
    }

    static void Pick(QComboBox* combo, int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    TempFolder m_folder;
    std::unique_ptr<JackPeer> m_keys, m_synth;
};

// A stored output position beyond the two outputs there are.
TEST_F(DeviceBoxes, StoredOutputThatIsNotThereAtStartUp) {
    BoxWatcher watcher(ShotFolder(), "device-startup-output-missing", true);
    auto dlg = Start(99, 5);  // input: the simulator item after clamping
    ASSERT_EQ(watcher.Seen().size(), 1u);
    ExpectProgramBox(watcher.Seen()[0], kCannotOpenOutputText, false);
    dlg->done(QDialog::Accepted);
    EXPECT_EQ(watcher.Seen().size(), 1u);
}

// Ports listed at start whose client has gone when the user picks them.
TEST_F(DeviceBoxes, PickedPortsWhoseClientHasGone) {
    auto gone = std::make_unique<JackPeer>("kvboxgone");
    ASSERT_TRUE(gone->Ok());
    std::unique_ptr<CKorvantaDlg> dlg;
    {
        BoxWatcher startUp(ShotFolder(), "device-startup-unexpected");
        dlg = Start(99, -1);  // the simulator item, and no output
        EXPECT_TRUE(startUp.Seen().empty());
    }
    dlg->show();
    const int in = dlg->m_inDeviceCombo->findText(QString::fromStdString(gone->OutPort()));
    const int out = dlg->m_outDeviceCombo->findText(QString::fromStdString(gone->InPort()));
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    gone.reset();
    {
        BoxWatcher watcher(ShotFolder(), "device-picked-input-gone", true);
        Pick(dlg->m_inDeviceCombo, in);
        ASSERT_EQ(watcher.Seen().size(), 1u);
        ExpectProgramBox(watcher.Seen()[0], kCannotOpenInputText, false);
    }
    {
        BoxWatcher watcher(ShotFolder(), "device-picked-output-gone", true);
        Pick(dlg->m_outDeviceCombo, out);
        ASSERT_EQ(watcher.Seen().size(), 1u);
        ExpectProgramBox(watcher.Seen()[0], kCannotOpenOutputText, false);
    }
    dlg->done(QDialog::Accepted);
    SetupData saved{};
    ASSERT_TRUE(ReadSettingsRecord(m_folder.Path(), saved));
    EXPECT_EQ(saved.inDevice, in);  // the new selection is kept, as the next start tries it
    EXPECT_EQ(saved.outDevice, out);
}

}  // namespace
}  // namespace kv::test
