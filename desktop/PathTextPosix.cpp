// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/PathText.h"

#include <QFile>

namespace kv {

std::filesystem::path PathFromText(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString TextFromPath(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

}  // namespace kv
