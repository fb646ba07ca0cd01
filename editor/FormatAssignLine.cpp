// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/FormatAssignLine.h"

#include <algorithm>
#include <cstdio>

#include "routing/MsgTypeTable.h"

namespace kv {

AssignLine FormatAssignLine(const AssignEntry& e) {
    if (!IsMsgTypeRow(e.inType) || !IsMsgTypeRow(e.outType)) return {std::string(), false};
    // 64-bit so that a channel of INT32_MAX from a damaged file cannot overflow.
    char buffer[160];
    const int length = std::snprintf(buffer, sizeof buffer, "%s [CH%02lld] %03d -> %s [CH%02lld] %03d (%d)",
                                     MsgTypeTable[e.inType].name, static_cast<long long>(e.inChannel) + 1,
                                     e.inValue, MsgTypeTable[e.outType].name,
                                     static_cast<long long>(e.outChannel) + 1, e.outValue, e.delay);
    return {std::string(buffer, static_cast<size_t>(std::clamp(length, 0, int(sizeof buffer) - 1))), true};
}

std::vector<AssignLine> AssignListLines(std::span<const AssignEntry> table, int32_t count) {
    const size_t used = count <= 0 ? 0 : std::min(static_cast<size_t>(count), table.size());
    std::vector<AssignLine> lines;
    lines.reserve(used);
    for (size_t i = 0; i < used; ++i) lines.push_back(FormatAssignLine(table[i]));
    return lines;
}

}  // namespace kv
