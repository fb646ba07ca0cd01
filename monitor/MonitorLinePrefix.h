// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds monitor lines whose text starts with a typed prefix, compared as a
// list's type-ahead compares (ignoring case), without formatting the lines:
// the prefix is turned once into tables over the fields of a line (status
// byte, both data bytes), so testing a line costs a few table look-ups.

#include <QString>
#include <array>
#include <cstdint>
#include <string>

namespace kv {

class MonitorLinePrefix {
public:
    // Which values each byte of a block of lines takes, so that a search
    // can pass over blocks where no line can match.
    struct BlockSummary {
        static constexpr size_t kShift = 12;  // 4,096 lines a block
        std::array<uint64_t, 4> bytes[4]{};   // status, data 1, data 2, kind
        void Add(uint32_t line) {
            for (size_t b = 0; b < 4; ++b) {
                const unsigned value = line >> (8 * b) & 0xFF;
                bytes[b][value >> 6] |= uint64_t{1} << (value & 63);
            }
        }
    };

    explicit MonitorLinePrefix(const QString& prefix);

    // Whether the text of a line (see MonitorListModel) starts with the prefix.
    bool Matches(uint32_t line) const;
    // The first of lines[from, to) that matches, or -1. blocks summarise
    // lines by blocks of 1 << BlockSummary::kShift, or are null.
    int64_t Find(const uint32_t* lines, size_t from, size_t to, const BlockSummary* blocks = nullptr) const;

private:
    bool MatchesShort(uint32_t line) const {
        const uint8_t status = static_cast<uint8_t>(line);
        if (!m_statusOk[status]) return false;
        const size_t base = m_dataRow[status];
        return m_data1Ok[base + (line >> 8 & 0xFF)] && m_data2Ok[base + (line >> 16 & 0xFF)];
    }
    bool MatchesOther(uint32_t line) const;
    bool MatchesGap(int gap, uint32_t count) const;
    bool MayMatchBlock(const BlockSummary& block) const;
    int64_t FindInRange(const uint32_t* lines, size_t from, size_t to) const;

    std::u16string m_prefix;  // case-folded
    bool m_anyShort = false;
    bool m_anyOther = false;
    std::array<bool, 256> m_statusOk{};
    // Per status byte: its name's row in the data tables (the three names
    // put the data bytes at different places).
    std::array<uint16_t, 256> m_dataRow{};
    std::array<bool, 3 * 256> m_data1Ok{};
    std::array<bool, 3 * 256> m_data2Ok{};
    bool m_systemOk = false;
    bool m_longDataOk = false;
    // Gap lines (lost lines, unsent messages, messages lost on the way in):
    // whether the fixed text before the count agrees with the prefix, and
    // the rest of the prefix past it.
    std::array<bool, 3> m_gapHeadOk{};
    std::array<std::u16string, 3> m_gapTail{};

    // A coarse test of four lines at once, passing every line that may
    // match (each then gets the exact test): the short message lines within
    // a range per byte, the status byte's channel within a range and, for
    // the "channel msg" name alone, no note status; other kinds by range.
    struct Box {
        bool shortLines = false;
        uint8_t lo[4]{}, hi[4]{};  // status, data 1, data 2, kind
        uint8_t channelLo = 0, channelHi = 15;
        bool noNotes = false;
        bool otherKinds = false;
        uint8_t kindLo = 0, kindHi = 0;
    } m_box;
    // The same as sets of byte values, for whole blocks.
    std::array<uint64_t, 4> m_statusSet{}, m_data1Set{}, m_data2Set{}, m_otherKindSet{};
};


}  // namespace kv
