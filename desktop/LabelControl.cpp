// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/LabelControl.h"

#include <QLabel>
#include <QWidget>

namespace kv {

void LabelControl(QLabel* label, QWidget* control, const QString& fullName) {
    if (label != nullptr) label->setBuddy(control);
    control->setAccessibleName(fullName);
    control->setAccessibleDescription(fullName);
}

}  // namespace kv
