// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MonitorLinePrefix.h"

#include <QChar>
#include <algorithm>
#include <cstdio>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "routing/MonitorSink.h"

namespace kv {

namespace {

// Folds code unit by code unit, as a case-insensitive comparison of QStrings
// does for text without surrogates (the lines have none, and a surrogate in
// the prefix then matches nothing, as there).
std::u16string Fold(const QString& text) {
    std::u16string folded;
    folded.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        folded.push_back(c.isSurrogate() ? u : static_cast<char16_t>(QChar::toCaseFolded(char32_t{u})));
    }
    return folded;
}

std::u16string FoldUtf8(const char* text) { return Fold(QString::fromUtf8(text)); }

// Whether text, placed at offset in a line, agrees with the prefix where
// they overlap.
bool Agrees(const std::u16string& prefix, size_t offset, const std::u16string& text) {
    for (size_t i = 0; i < text.size() && offset + i < prefix.size(); ++i)
        if (prefix[offset + i] != text[i]) return false;
    return true;
}

std::u16string Digits(unsigned value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*u", width, value);
    return FoldUtf8(buffer);
}

// The names a short message line can carry, by row of the data tables.
const char* const kNames[3] = {"note off", "note on", "channel msg"};
int NameRow(uint8_t status) {
    if ((status & 0xF0) == 0x80) return 0;
    if ((status & 0xF0) == 0x90) return 1;
    return 2;
}

const char* const kGapHeads[3] = {"--- 表示できなかった行: ", "--- 送信できなかったメッセージ: ",
                                  "--- 受信できなかったメッセージ: "};

}  // namespace

MonitorLinePrefix::MonitorLinePrefix(const QString& prefix) : m_prefix(Fold(prefix)) {
    // "[CH%02d] %s %03d - %03d"
    const std::u16string open = FoldUtf8("[CH"), close = FoldUtf8("] "), space = FoldUtf8(" "),
                         dash = FoldUtf8(" - ");
    std::array<bool, 16> channelOk{};
    for (unsigned ch = 0; ch < 16; ++ch) channelOk[ch] = Agrees(m_prefix, 3, Digits(ch + 1, 2));
    const bool headOk = Agrees(m_prefix, 0, open) && Agrees(m_prefix, 5, close);
    std::array<bool, 3> nameOk{};
    for (size_t row = 0; row < 3; ++row) {
        const std::u16string name = FoldUtf8(kNames[row]);
        const size_t data1At = 7 + name.size() + 1;
        const size_t data2At = data1At + 3 + dash.size();
        nameOk[row] = headOk && Agrees(m_prefix, 7, name) && Agrees(m_prefix, data1At - 1, space) &&
                      Agrees(m_prefix, data1At + 3, dash) && m_prefix.size() <= data2At + 3;
        for (unsigned value = 0; value < 256; ++value) {
            const std::u16string digits = Digits(value, 3);
            m_data1Ok[row * 256 + value] = Agrees(m_prefix, data1At, digits);
            m_data2Ok[row * 256 + value] = Agrees(m_prefix, data2At, digits);
        }
    }
    for (unsigned status = 0; status < 256; ++status) {
        const int row = NameRow(static_cast<uint8_t>(status));
        m_dataRow[status] = static_cast<uint16_t>(row * 256);
        m_statusOk[status] = nameOk[static_cast<size_t>(row)] && channelOk[status & 15];
        m_anyShort |= m_statusOk[status];
    }

    m_systemOk = Agrees(m_prefix, 0, FoldUtf8("System Msg")) && m_prefix.size() <= 10;
    m_longDataOk = Agrees(m_prefix, 0, FoldUtf8("Long Data")) && m_prefix.size() <= 9;
    m_anyOther = m_systemOk || m_longDataOk;
    for (size_t gap = 0; gap < m_gapHeadOk.size(); ++gap) {
        const std::u16string head = FoldUtf8(kGapHeads[gap]);
        m_gapHeadOk[gap] = Agrees(m_prefix, 0, head);
        if (m_prefix.size() > head.size()) m_gapTail[gap] = m_prefix.substr(head.size());
        m_anyOther |= m_gapHeadOk[gap];
    }

    // The coarse test: hulls of what the tables allow.
    auto hull = [](auto&& ok, unsigned first, unsigned last, uint8_t& lo, uint8_t& hi) {
        bool any = false;
        for (unsigned v = first; v <= last; ++v)
            if (ok(v)) {
                if (!any) lo = static_cast<uint8_t>(v);
                hi = static_cast<uint8_t>(v);
                any = true;
            }
        return any;
    };
    Box& box = m_box;
    box.shortLines = hull([&](unsigned v) { return m_statusOk[v]; }, 0, 255, box.lo[0], box.hi[0]);
    if (box.shortLines) {
        hull([&](unsigned v) { return channelOk[v]; }, 0, 15, box.channelLo, box.channelHi);
        for (size_t field = 1; field <= 2; ++field) {
            const auto& table = field == 1 ? m_data1Ok : m_data2Ok;
            auto ok = [&](unsigned v) {
                for (size_t row = 0; row < 3; ++row)
                    if (nameOk[row] && table[row * 256 + v]) return true;
                return false;
            };
            box.shortLines &= hull(ok, 0, 255, box.lo[field], box.hi[field]);
        }
        box.lo[3] = box.hi[3] = 0;
        box.noNotes = nameOk[2] && !nameOk[0] && !nameOk[1];
    }
    // Other kinds: system, long data, the gaps, and kinds shown as short
    // messages when a short message line can match.
    const bool kindOk[6] = {false, m_systemOk, m_longDataOk, m_gapHeadOk[0], m_gapHeadOk[1], m_gapHeadOk[2]};
    box.otherKinds = hull([&](unsigned v) { return v < 6 ? kindOk[v] : m_anyShort; }, 1, 255, box.kindLo, box.kindHi);

    auto set = [](std::array<uint64_t, 4>& bits, unsigned value) { bits[value >> 6] |= uint64_t{1} << (value & 63); };
    for (unsigned v = 0; v < 256; ++v) {
        if (box.shortLines && m_statusOk[v]) set(m_statusSet, v);
        if (box.shortLines && v >= box.lo[1] && v <= box.hi[1]) set(m_data1Set, v);
        if (box.shortLines && v >= box.lo[2] && v <= box.hi[2]) set(m_data2Set, v);
        if (box.otherKinds && v >= box.kindLo && v <= box.kindHi) set(m_otherKindSet, v);
    }
}

bool MonitorLinePrefix::MayMatchBlock(const BlockSummary& block) const {
    auto meets = [](const std::array<uint64_t, 4>& a, const std::array<uint64_t, 4>& b) {
        return ((a[0] & b[0]) | (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3])) != 0;
    };
    const bool shortLines = (block.bytes[3][0] & 1) != 0 && meets(block.bytes[0], m_statusSet) &&
                            meets(block.bytes[1], m_data1Set) && meets(block.bytes[2], m_data2Set);
    return shortLines || meets(block.bytes[3], m_otherKindSet);
}

int64_t MonitorLinePrefix::Find(const uint32_t* lines, size_t from, size_t to, const BlockSummary* blocks) const {
    if (!m_anyShort && !m_anyOther) return -1;
    if (blocks == nullptr) return FindInRange(lines, from, to);
    constexpr size_t kBlock = size_t{1} << BlockSummary::kShift;
    size_t i = from;
    while (i < to) {
        const size_t block = i >> BlockSummary::kShift;
        const size_t end = std::min(to, (block + 1) * kBlock);
        if (MayMatchBlock(blocks[block])) {
            const int64_t found = FindInRange(lines, i, end);
            if (found >= 0) return found;
        }
        i = end;
    }
    return -1;
}

bool MonitorLinePrefix::MatchesGap(int gap, uint32_t count) const {
    if (!m_gapHeadOk[static_cast<size_t>(gap)]) return false;
    const std::u16string& tail = m_gapTail[static_cast<size_t>(gap)];
    if (tail.empty()) return true;
    if (gap == 2 && count == kLostUncounted) {
        constexpr std::u16string_view uncounted = u"数は不明 ---";
        return tail.size() <= uncounted.size() && uncounted.compare(0, tail.size(), tail) == 0;
    }
    // The count in decimal, then " ---".
    char16_t text[16];
    char digits[12];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    size_t length = 0;
    while (n > 0) text[length++] = static_cast<char16_t>(digits[--n]);
    for (char16_t c : u" ---") text[length++] = c;
    if (tail.size() > length) return false;
    return tail.compare(0, tail.size(), text, tail.size()) == 0;
}

bool MonitorLinePrefix::MatchesOther(uint32_t line) const {
    switch (static_cast<MonitorKind>(line >> 24)) {
        case MonitorKind::Short:
            return MatchesShort(line);
        case MonitorKind::System:
            return m_systemOk;
        case MonitorKind::LongData:
            return m_longDataOk;
        case MonitorKind::Dropped:
            return MatchesGap(0, line & 0xFFFFFF);
        case MonitorKind::Unsent:
            return MatchesGap(1, line & 0xFFFFFF);
        case MonitorKind::Lost:
            return MatchesGap(2, line & 0xFFFFFF);
    }
    // Any other kind is shown as a short message.
    return MatchesShort(line);
}

bool MonitorLinePrefix::Matches(uint32_t line) const { return MatchesOther(line); }

int64_t MonitorLinePrefix::FindInRange(const uint32_t* lines, size_t from, size_t to) const {
    size_t i = from;
#ifdef __SSE2__
    const Box& b = m_box;
    if (b.shortLines || b.otherKinds) {
        auto bytes = [](uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
            const int lane = static_cast<int>(b0 | b1 << 8 | b2 << 16 | static_cast<uint32_t>(b3) << 24);
            return _mm_set1_epi32(lane);
        };
        const __m128i lo = bytes(b.lo[0], b.lo[1], b.lo[2], b.lo[3]);
        const __m128i hi = bytes(b.hi[0], b.hi[1], b.hi[2], b.hi[3]);
        const __m128i channelMask = bytes(0x0F, 0, 0, 0);
        const __m128i channelLo = bytes(b.channelLo, 0, 0, 0);
        const __m128i channelHi = bytes(b.channelHi, 0, 0, 0);
        // (status & 0xE0) == 0x80 for note on and off; the other bytes,
        // masked to 0, never equal 0xFF.
        const __m128i noteMask = bytes(b.noNotes ? 0xE0 : 0, 0, 0, 0);
        const __m128i noteValue = bytes(0x80, 0xFF, 0xFF, 0xFF);
        const __m128i kindLo = bytes(0, 0, 0, b.kindLo);
        const __m128i kindHi = bytes(0xFF, 0xFF, 0xFF, b.kindHi);
        const int shortOn = b.shortLines ? 0xFFFF : 0;
        const int otherOn = b.otherKinds ? 0xFFFF : 0;
        auto within = [](__m128i v, __m128i low, __m128i high) {
            return _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, low), high), v);
        };
        // Bit 4k set when line k of the four may match.
        auto mayMatch = [&](const uint32_t* four) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
            const __m128i channel = _mm_and_si128(v, channelMask);
            const __m128i note = _mm_cmpeq_epi8(_mm_and_si128(v, noteMask), noteValue);
            const __m128i shortOk =
                _mm_andnot_si128(note, _mm_and_si128(within(v, lo, hi), within(channel, channelLo, channelHi)));
            int s = _mm_movemask_epi8(shortOk) & shortOn;
            int o = _mm_movemask_epi8(within(v, kindLo, kindHi)) & otherOn;
            s &= s >> 1 & s >> 2 & s >> 3;
            o &= o >> 1 & o >> 2 & o >> 3;
            return (s | o) & 0x1111;
        };
        while (i + 16 <= to) {
            const int m0 = mayMatch(lines + i), m1 = mayMatch(lines + i + 4), m2 = mayMatch(lines + i + 8),
                      m3 = mayMatch(lines + i + 12);
            if ((m0 | m1 | m2 | m3) != 0) {
                const int masks[4] = {m0, m1, m2, m3};
                for (size_t q = 0; q < 4; ++q)
                    for (size_t k = 0; k < 4; ++k)
                        if ((masks[q] >> (4 * k) & 1) != 0 && Matches(lines[i + 4 * q + k]))
                            return static_cast<int64_t>(i + 4 * q + k);
            }
            i += 16;
        }
    }
#endif
    for (; i < to; ++i) {
        const uint32_t line = lines[i];
        if (line >> 24 == 0 ? MatchesShort(line) : MatchesOther(line)) return static_cast<int64_t>(i);
    }
    return -1;
}

}  // namespace kv
