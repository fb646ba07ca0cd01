// SPDX-License-Identifier: GPL-3.0-or-later
#include "concurrent/LineOutput.h"

namespace kv {

size_t WholeUtf8Length(const char* data, size_t size) noexcept {
    // The last character's lead byte is at most three continuation bytes back.
    size_t lead = size;
    for (int back = 0; back < 4 && lead > 0; ++back) {
        const auto byte = static_cast<unsigned char>(data[--lead]);
        if ((byte & 0xC0) == 0x80) continue;
        const size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                              : byte >= 0xF0 && byte <= 0xF4 ? 4 : 1;
        return size - lead < length ? lead : size;
    }
    return size;
}

}  // namespace kv
