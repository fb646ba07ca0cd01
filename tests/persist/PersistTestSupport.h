// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real files in a private temporary folder, and capture of message boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/MessageBox.h"

namespace kv::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class TempFolder {
public:
    // Private to the user, as mkdtemp makes it; a name taken already is
    // never shared.
    TempFolder() {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("kv-persist-" + std::to_string(random()));
            if (fs::create_directory(candidate)) m_path = candidate;
        }
        if (m_path.empty()) throw std::runtime_error("no temporary folder");
        fs::permissions(m_path, fs::perms::owner_all);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

inline Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A path from UTF-8 text and back: on Windows a narrow string is in the ANSI
// code page, which cannot hold every name.
inline fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
inline std::string Utf8Name(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

// The names in the folder, in UTF-8.
inline std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(Utf8Name(e.path()));
    std::sort(names.begin(), names.end());
    return names;
}

struct ShownBox {
    std::string text;
    BoxModality modality;
};

// Collects every message box shown while it lives.
class MessageCapture {
public:
    MessageCapture() { m_previous = SetMessageBoxHandler(&Record); Boxes().clear(); }
    ~MessageCapture() { SetMessageBoxHandler(m_previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<ShownBox> Take() {
        std::vector<ShownBox> shown;
        shown.swap(Boxes());
        return shown;
    }

private:
    static std::vector<ShownBox>& Boxes() {
        static std::vector<ShownBox> boxes;
        return boxes;
    }
    static void Record(const std::string& text, BoxModality modality) { Boxes().push_back({text, modality}); }
    MessageBoxHandler m_previous = nullptr;
};

}  // namespace kv::test
