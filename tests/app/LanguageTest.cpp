// SPDX-License-Identifier: GPL-3.0-or-later
// The program's language follows the locale: Japanese (as written) under
// Japanese locales and C/POSIX, English under any other. Real windows on the
// offscreen platform, one locale after another: the catalogues are installed
// before the windows are made and taken away after each case.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <optional>
#include <vector>

#include "AppTestSupport.h"
#include "app/CAboutDlg.h"
#include "app/CSimulatorDlg.h"
#include "app/ProgramTranslation.h"
#include "app/UiLanguage.h"
#include "desktop/MessageBox.h"
#include "desktop/QtMessageBox.h"
#include "desktop/TextTranslation.h"
#include "editor/CAssignDlg.h"
#include "monitor/MonitorListModel.h"
#include "monitor/MonitorListView.h"
#include "routing/AssignTable.h"

namespace kv::test {
namespace {

TEST(UiLanguageChoice, FollowsTheFirstLocaleVariableSetAsPosixReadsIt) {
    constexpr auto ja = UiLanguage::Japanese;
    constexpr auto en = UiLanguage::English;
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        UiLanguage expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, ja},
        {"", "", "", ja},
        {nullptr, nullptr, "ja", ja},
        {nullptr, nullptr, "ja_JP", ja},
        {nullptr, nullptr, "ja_JP.UTF-8", ja},
        {nullptr, nullptr, "ja_JP.eucJP", ja},
        {nullptr, nullptr, "ja_JP.UTF-8@variant", ja},
        {nullptr, nullptr, "C", ja},
        {nullptr, nullptr, "C.UTF-8", ja},
        {nullptr, nullptr, "POSIX", ja},
        {nullptr, nullptr, "en_US.UTF-8", en},
        {nullptr, nullptr, "en", en},
        {nullptr, nullptr, "de_DE.UTF-8", en},
        {nullptr, nullptr, "jam_JM", en},  // Jamaican Patois, not Japanese
        {nullptr, nullptr, "Ja_JP", en},
        // LC_ALL over LC_MESSAGES over LANG; an empty one does not count.
        {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", en},
        {"C", "en_US.UTF-8", "en_US.UTF-8", ja},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", ja},
        {nullptr, "en_US.UTF-8", "ja_JP.UTF-8", en},
        {"", "", "en_US.UTF-8", en},
        {"", "fr_FR.UTF-8", "C", en},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseUiLanguage(c.lcAll, c.lcMessages, c.lang), c.expected)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

// The locale variables of one case, put back afterwards.
class LocaleScope {
public:
    explicit LocaleScope(const char* lang) {
        for (const char* name : kNames) m_saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang);
    }
    ~LocaleScope() {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (m_saved[i]) qputenv(kNames[i], *m_saved[i]);
            else qunsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<QByteArray>> m_saved;
};

void RemoveTranslations() {
    for (QTranslator* catalogue : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(catalogue);
        delete catalogue;
    }
    SetTextTranslator(nullptr);
}

QString ActionText(const QWidget* widget, int index) { return widget->actions().value(index)->text(); }

// The text of the box the mapping editor shows when the table is full.
QString TableFullBox(CKorvantaDlg& window) {
    AssignTable& table = window.Table();
    std::vector<AssignEntry> entries(static_cast<size_t>(MAX_ASSIGN - table.Record().assignCount));
    table.AppendBlock(entries.data(), static_cast<int>(entries.size()));
    const MessageBoxHandler previous = SetMessageBoxHandler(nullptr);
    InstallQtMessageBoxHandler();
    QString text;
    CAssignDlg editor(table, &window);
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    editor.OnAdd();
    SetMessageBoxHandler(previous);
    return text;
}

struct LanguageCase {
    const char* lang;
    const char* exit;
    const char* mapping;
    const char* clear;
    const char* send;
    const char* tableFull;
    const char* aboutTitle;
    const char* copyItem;
    const char* followItem;
    bool qtSpeaksEnglish;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << "LANG=" << c.lang; }

const LanguageCase kLanguageCases[] = {
    {"en_US.UTF-8", "Exit", "Mapping", "Clear", "Send", "A mapping holds at most 256 entries.", "About Korvanta",
     "&Copy", "&Follow the newest line", true},
    {"ja_JP.UTF-8", "終了", "マッピング", "クリア", "出力", "マッピングは256件までです。", "バージョン情報 Korvanta",
     "コピー(&C)", "最新の行を追う(&F)", false},
    {"C", "終了", "マッピング", "クリア", "出力", "マッピングは256件までです。", "バージョン情報 Korvanta",
     "コピー(&C)", "最新の行を追う(&F)", false},
};

class WindowLanguage : public NoMidiWindowTest, public ::testing::WithParamInterface<LanguageCase> {
protected:
    void TearDown() override {
        RemoveTranslations();
        NoMidiWindowTest::TearDown();
    }
};

TEST_P(WindowLanguage, WindowsSpeakTheLocalesLanguage) {
    const LanguageCase& c = GetParam();
    {
        const LocaleScope locale(c.lang);
        ASSERT_TRUE(ProgramTranslation::Install(*qApp, UiLanguageFromEnvironment()));
    }
    CKorvantaDlg window(Options());
    window.show();
    EXPECT_EQ(window.m_exitButton->text(), QString::fromUtf8(c.exit));
    EXPECT_EQ(window.m_mappingButton->text(), QString::fromUtf8(c.mapping));
    EXPECT_EQ(window.m_clearButton->text(), QString::fromUtf8(c.clear));
    EXPECT_EQ(window.Simulator()->m_outputButton->text(), QString::fromUtf8(c.send));
    // The lists' own items first, then their options.
    EXPECT_EQ(ActionText(window.m_inList, 0), QString::fromUtf8(c.copyItem));
    QStringList items;
    for (const QAction* action : window.m_outList->actions()) items << action->text();
    EXPECT_TRUE(items.contains(QString::fromUtf8(c.followItem))) << items.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(CAboutDlg(&window).windowTitle(), QString::fromUtf8(c.aboutTitle));
    EXPECT_EQ(TableFullBox(window), QString::fromUtf8(c.tableFull));
    // Qt's own texts in the same language (Japanese from qt6-translations-l10n).
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    EXPECT_EQ(cancel == QStringLiteral("Cancel"), c.qtSpeaksEnglish) << cancel.toStdString();
    // bash scripts/screenshot.sh: the README's picture of the English window.
    const QString picture = qEnvironmentVariable("KV_PICTURE");
    if (c.qtSpeaksEnglish && !picture.isEmpty()) {
        window.m_inModel->Append({MonitorListModel::PackLine(MonitorKind::Short, 0x643C90),
                                  MonitorListModel::PackLine(MonitorKind::Short, 0x003C80),
                                  MonitorListModel::PackLine(MonitorKind::Short, 0x0005C0)});
        window.m_outModel->Append({MonitorListModel::PackLine(MonitorKind::Short, 0x643E90),
                                   MonitorListModel::PackLine(MonitorKind::Short, 0x003E80),
                                   MonitorListModel::PackLine(MonitorKind::Short, 0x0005C0)});
        EXPECT_TRUE(window.grab().save(picture, "PNG")) << picture.toStdString();
        window.m_outModel->Clear();
    }
    // The monitor lines are what files and users compare: never translated.
    window.m_outModel->Append({MonitorListModel::PackLine(MonitorKind::Short, 0x643C90),
                               MonitorListModel::PackLine(MonitorKind::Unsent, 3)});
    ASSERT_EQ(window.m_outModel->rowCount(), 2);
    EXPECT_EQ(window.m_outModel->Text(1), QStringLiteral("--- 送信できなかったメッセージ: 3 ---"));
    window.done(QDialog::Rejected);
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowLanguage, ::testing::ValuesIn(kLanguageCases),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) {
                             return std::string(info.param.lang[0] == 'C' ? "C" : info.param.lang[0] == 'e' ? "English" : "Japanese");
                         });

}  // namespace
}  // namespace kv::test
