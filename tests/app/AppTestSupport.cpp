// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>

namespace kv::test {

std::filesystem::path SettingsFile(const std::filesystem::path& dataFolder) { return SettingsFileIn(dataFolder); }

void WriteSettings(const std::filesystem::path& dataFolder, const SetupData& record) {
    WriteSettingsRecord(dataFolder, record);
}

SetupData ReadSettings(const std::filesystem::path& dataFolder) {
    SetupData record{};
    EXPECT_TRUE(ReadSettingsRecord(dataFolder, record)) << "no settings record in " << dataFolder;
    return record;
}

QStringList Lines(const QAbstractItemModel* model) {
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) lines << model->index(row, 0).data().toString();
    return lines;
}

std::vector<std::pair<uint32_t, int64_t>> SnapshotLines(const MonitorLineSnapshot& snapshot) {
    std::vector<std::pair<uint32_t, int64_t>> lines;
    snapshot.ForEach([&lines](uint32_t line, int64_t timeMs) {
        lines.emplace_back(line, timeMs);
        return true;
    });
    return lines;
}

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

}  // namespace kv::test
