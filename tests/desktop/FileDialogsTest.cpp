// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFileDialog>
#include <filesystem>

#include "QtTestApp.h"
#include "desktop/FileDialogs.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::WhenModal;

class FileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv-dialogs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
};

void ExpectDataFileFilter(QFileDialog* dlg) {
    EXPECT_EQ(dlg->nameFilters(), QStringList{"data files (*.dat)"});
    EXPECT_EQ(dlg->defaultSuffix(), "dat");
}

TEST_F(FileDialogsTest, SaveDialogOffersDataFilesAddsTheSuffixAndConfirmsOverwrite) {
    const QString dir = QString::fromStdString(folder.string());
    WhenModal<QFileDialog>([dir](QFileDialog* dlg) {
        ExpectDataFileFilter(dlg);
        EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
        dlg->setDirectory(dir);
        dlg->selectFile("table");
        static_cast<QDialog*>(dlg)->accept();  // as the Save button does
    });
    EXPECT_EQ(AskSavePath(nullptr), folder / "table.dat");

    WhenModal<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
    EXPECT_EQ(AskSavePath(nullptr), std::nullopt);
}

TEST_F(FileDialogsTest, OpenDialogTakesOnlyExistingFiles) {
    WhenModal<QFileDialog>([](QFileDialog* dlg) {
        ExpectDataFileFilter(dlg);
        EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFile);
        dlg->reject();
    });
    EXPECT_EQ(AskLoadPath(nullptr), std::nullopt);
}

TEST_F(FileDialogsTest, ReplacementsAreUsedUntilRemoved) {
    SetAskLoadPath([this](QWidget*) { return std::optional<fs::path>(folder / "x.dat"); });
    EXPECT_EQ(AskLoadPath(nullptr), folder / "x.dat");
    SetAskLoadPath({});
    WhenModal<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
    EXPECT_EQ(AskLoadPath(nullptr), std::nullopt);
}

}  // namespace
}  // namespace kv
