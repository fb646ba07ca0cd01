// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/BlockFile.h"

#include <cstdio>

#include "desktop/MessageBox.h"
#include "desktop/TextTranslation.h"
#include "persist/AtomicFileWriter.h"
#include "persist/NativeFile.h"

namespace kv {

namespace {

constexpr char kFileOpenText[] = KV_TRANSLATE_NOOP(
    "kv::BlockFile",
    "ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。\n"
    "あるいは、出力フォルダや作業フォルダの設定などを確認してください。");
constexpr char kDataShortText[] = KV_TRANSLATE_NOOP("kv::BlockFile", "データが大きすぎます。");

void ShowFileError(uint32_t code) { ShowMessageBox(FileErrorText(code), BoxModality::System); }

}  // namespace

std::string FileErrorText(uint32_t code) {
    const std::string explanation = TranslateText("kv::BlockFile", code == kErrorDataShort ? kDataShortText : kFileOpenText);
    const int length = std::snprintf(nullptr, 0, "ZEVO%08X %s", static_cast<unsigned>(code), explanation.c_str());
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "ZEVO%08X %s", static_cast<unsigned>(code), explanation.c_str());
    return text;
}

bool CanReadFile(const std::filesystem::path& path) { return CanOpenRegularFile(path); }

bool LoadBlockFile(const std::filesystem::path& path, void* block, size_t size) {
    const NativeRead read = ReadRegularFile(path, block, size);
    if (!read.opened) {
        ShowFileError(kErrorFileOpen);
        return false;
    }
    // A read error counts like the end of the file: what was read is kept.
    if (read.bytes != size) ShowFileError(kErrorDataShort);
    return true;
}

bool SaveBlockFile(const std::filesystem::path& path, const void* block, size_t size) {
    if (WriteFileAtomically(path, block, size)) return true;
    ShowFileError(kErrorFileOpen);
    return false;
}

}  // namespace kv
