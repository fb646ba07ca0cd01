// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings file's tests: its texts, files as another run left them, and a
// configuration folder whose parents do not exist yet.

#include <algorithm>
#include <string>
#include <vector>

#include "persist/DataFolder.h"
#include "persist/RecordCodec.h"
#include "tests/persist/PersistTestSupport.h"

namespace kv::test {

inline const std::string kOpenFailedText =
    "ZEVO01000007 ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。\n"
    "あるいは、出力フォルダや作業フォルダの設定などを確認してください。";
inline const std::string kShortText = "ZEVO0100000A データが大きすぎます。";

inline void Put32(Bytes& b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A settings file as another run could have left it: every byte differs from
// its neighbours, the free entries hold leftovers, the option holds 2.
inline Bytes PatternFile(size_t size) {
    Bytes b(std::max(size, kSetupDataBytes));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    Put32(b, 0, 1);
    Put32(b, 4, 2);
    Put32(b, 7176, 3);
    Put32(b, 7180, 2);
    b.resize(size);
    return b;
}

inline Bytes Encoded(const SetupData& record) {
    Bytes b(kSetupDataBytes);
    EncodeSetupData(record, b.data());
    return b;
}

inline std::vector<std::string> Texts(const std::vector<ShownBox>& boxes) {
    std::vector<std::string> texts;
    for (const ShownBox& box : boxes) {
        EXPECT_EQ(box.modality, BoxModality::System) << box.text;
        texts.push_back(box.text);
    }
    return texts;
}

// A configuration folder whose parents do not exist yet.
class SettingsFolder : public ::testing::Test {
protected:
    // The data folder as the program finds it there.
    fs::path Folder() const { return DataFolderIn(m_config); }
    fs::path DataFolder() const { return m_config / "Korvanta"; }
    fs::path SettingsFile() const { return DataFolder() / "setup_kv.ini"; }
    void MakeSettingsFile(const Bytes& bytes) {
        fs::create_directories(DataFolder());
        WriteBytes(SettingsFile(), bytes);
    }

    TempFolder m_tmp;
    fs::path m_config = m_tmp.Path() / "home" / "user" / "config";
    SetupData m_defaults{};
};

}  // namespace kv::test
