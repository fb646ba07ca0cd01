// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the program's tests: a QApplication on the offscreen
// platform, captured message boxes, a temporary settings folder and the
// settings file read and written as bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "JackServer.h"
#include "QtTestEnvironment.h"
#include "QtWait.h"
#include "TestFiles.h"
#include "app/CKorvantaDlg.h"
#include "monitor/MonitorLineSnapshot.h"
#include "routing/SetupData.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

class QAbstractItemModel;
class QComboBox;

namespace kv::test {

// The settings file of a data folder.
std::filesystem::path SettingsFile(const std::filesystem::path& dataFolder);
void WriteSettings(const std::filesystem::path& dataFolder, const SetupData& record);
// Fails the test when the file is missing or not exactly one record long.
SetupData ReadSettings(const std::filesystem::path& dataFolder);

QStringList Lines(const QAbstractItemModel* model);
// A snapshot's lines in order: each line's value and time.
std::vector<std::pair<uint32_t, int64_t>> SnapshotLines(const MonitorLineSnapshot& snapshot);
QStringList Items(const QComboBox* combo);

// A main window with no MIDI: no ALSA on the test machines, and a JACK
// server name that nobody runs. Data in a temporary folder.
class NoMidiWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousServer = qgetenv("JACK_DEFAULT_SERVER");
        qputenv("JACK_DEFAULT_SERVER", QByteArray("korvanta-none-") + QByteArray::number(::getpid()));
        CapturedBoxes::Clear();
    }
    void TearDown() override {
        if (m_previousServer.isEmpty()) qunsetenv("JACK_DEFAULT_SERVER");
        else qputenv("JACK_DEFAULT_SERVER", m_previousServer);
    }
    CKorvantaDlg::Options Options() const { return {m_folder.Path() / "Korvanta", JackServer::UniqueName("KorvantaTest")}; }

    TempFolder m_folder;
    QByteArray m_previousServer;
};

}  // namespace kv::test
