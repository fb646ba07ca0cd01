// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names a control for assistive technology. The label drawn above it
// becomes its buddy (screen readers on Linux read a drop-down's label
// through that relation; its name there is the chosen entry), and the full
// name tells apart controls whose labels read the same ("DEVICE" in both
// the MIDI IN and the MIDI OUT frame).

class QLabel;
class QString;
class QWidget;

namespace kv {

void LabelControl(QLabel* label, QWidget* control, const QString& fullName);

}  // namespace kv
