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

#include "QtTestEnvironment.h"
#include "QtWait.h"
#include "TestFiles.h"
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
QStringList Items(const QComboBox* combo);

}  // namespace kv::test
