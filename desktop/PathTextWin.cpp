// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/PathText.h"

namespace kv {

std::filesystem::path PathFromText(const QString& name) { return std::filesystem::path(name.toStdWString()); }

QString TextFromPath(const std::filesystem::path& path) { return QString::fromStdWString(path.native()); }

}  // namespace kv
