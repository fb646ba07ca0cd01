// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Binds the main window's settings record to the settings file: the
// constructor fills the record from the file (or from the defaults), and the
// record is written back exactly once, by Save() or else by the destructor.

#include <cstdint>
#include <filesystem>

#include "routing/SetupData.h"

namespace kv {

class CConfigControl {
public:
    // Whatever the file does not supply (no readable file, a short file, a file
    // that vanished after the probe) comes from the defaults. Values are taken
    // as read; the engine and the editor are safe with any of them.
    CConfigControl(const std::filesystem::path& path, SetupData* pData, const SetupData* pDefaults);
    // Saves unless Save() was called.
    virtual ~CConfigControl();

    CConfigControl(const CConfigControl&) = delete;
    CConfigControl& operator=(const CConfigControl&) = delete;

    // Writes the record now, once; later calls and the destructor write nothing.
    // Shows the 0x01000007 message on failure. Returns the result of the write.
    bool Save();
    // Writes the record now, however often, while the run goes on (a session
    // manager's save); the final save is still to come. Shows the same
    // message on failure.
    bool Write();
    // Nothing more is written, not by Save() nor by the destructor: under a
    // session manager only its save requests write the file.
    void SkipFinalSave();

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    SetupData* m_pData;
    int32_t m_size;
    bool m_saved = false;
    bool m_saveResult = false;
};

}  // namespace kv
