// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File names between the toolkit's text and the system's paths, without a
// loss: the bytes of a POSIX name as the toolkit decodes them, the UTF-16 of
// a Windows name as it stands.

#include <QString>
#include <filesystem>

namespace kv {

std::filesystem::path PathFromText(const QString& name);
QString TextFromPath(const std::filesystem::path& path);

}  // namespace kv
