// SPDX-License-Identifier: GPL-3.0-or-later
#include "persist/CConfigControl.h"

#include <array>

#include "persist/BlockFile.h"
#include "persist/RecordCodec.h"

namespace kv {

CConfigControl::CConfigControl(const std::filesystem::path& path, SetupData* pData, const SetupData* pDefaults)
    : m_path(path), m_pData(pData), m_size(static_cast<int32_t>(kSetupDataBytes)) {
    // The file's bytes go over the encoded defaults, so a short file or a
    // failed open leaves the defaults in whatever was not read.
    std::array<uint8_t, kSetupDataBytes> bytes;
    EncodeSetupData(*pDefaults, bytes.data());
    if (CanReadFile(m_path)) LoadBlockFile(m_path, bytes.data(), bytes.size());
    DecodeSetupData(bytes.data(), *m_pData);
}

CConfigControl::~CConfigControl() { Save(); }

bool CConfigControl::Save() {
    if (m_saved) return m_saveResult;
    m_saved = true;
    m_saveResult = Write();
    return m_saveResult;
}

bool CConfigControl::Write() {
    std::array<uint8_t, kSetupDataBytes> bytes;
    EncodeSetupData(*m_pData, bytes.data());
    return SaveBlockFile(m_path, bytes.data(), static_cast<size_t>(m_size));
}

void CConfigControl::SkipFinalSave() {
    m_saved = true;
    m_saveResult = true;
}

}  // namespace kv
