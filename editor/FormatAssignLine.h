// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lines of the mapping list. Entries may come from damaged files and hold any
// value; nothing here reads outside MsgTypeTable or the table.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "routing/SetupData.h"

namespace kv {

struct AssignLine {
    std::string text;         // empty when typesInRange is false
    bool typesInRange = true; // false: the editor shows the "CAssignDlg" box for this line
};

// "%s [CH%02d] %03d -> %s [CH%02d] %03d (%d)" with channels shown from 1.
AssignLine FormatAssignLine(const AssignEntry& entry);

// One line per entry in use: count clamped into 0..table.size().
std::vector<AssignLine> AssignListLines(std::span<const AssignEntry> table, int32_t count);

}  // namespace kv
