#pragma once
// Shared pieces of the program's tests: a QApplication on the offscreen
// platform, captured message boxes, a temporary settings folder and the
// settings file read and written as bytes.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "routing/SetupData.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

class QAbstractItemModel;
class QComboBox;

namespace kv::test {

// Every message box shown since the last Clear(), in order.
struct CapturedBoxes {
    static std::vector<std::string>& Texts();
    static void Clear() { Texts().clear(); }
};

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The settings file of a data folder.
std::filesystem::path SettingsFile(const std::filesystem::path& dataFolder);
void WriteSettings(const std::filesystem::path& dataFolder, const SetupData& record);
// Fails the test when the file is missing or not exactly one record long.
SetupData ReadSettings(const std::filesystem::path& dataFolder);

// Processes events until the condition holds or the limit passes.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000);

QStringList Lines(const QAbstractItemModel* model);
QStringList Items(const QComboBox* combo);

}  // namespace kv::test
