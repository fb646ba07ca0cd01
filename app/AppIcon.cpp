// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppIcon.h"

// The resources live in a static library: register them before first use.
static void InitKorvantaResources() { Q_INIT_RESOURCE(korvanta); }

namespace kv {

QIcon AppIcon::Icon() {
    static const bool registered = (InitKorvantaResources(), true);
    (void)registered;
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/icons/korvanta-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace kv
