// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

#include "routing/TranslatableText.h"

namespace kv {

struct ScaleKindRow {
    const char* text;  // shown in the kind list
    int32_t kind;      // value the scale dialog returns for the row
};

enum ScaleKind : int32_t {
    SCALE_OKINAWA = 0,
    SCALE_YONANUKI = 1,
    SCALE_REVERSE = 2,
};

inline constexpr ScaleKindRow ScaleKindTable[3] = {
    {KV_TRANSLATE_NOOP("kv::CScaleDlg", "沖縄音階"), SCALE_OKINAWA},
    {KV_TRANSLATE_NOOP("kv::CScaleDlg", "よな抜き音階"), SCALE_YONANUKI},
    {KV_TRANSLATE_NOOP("kv::CScaleDlg", "逆転"), SCALE_REVERSE},
};

constexpr int kScaleKindCount = 3;

}  // namespace kv
