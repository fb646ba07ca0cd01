// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's icon in its four sizes, from the resources.

#include <QIcon>

namespace kv {

class AppIcon {
public:
    static QIcon Icon();
};

}  // namespace kv
