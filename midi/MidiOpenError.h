// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace kv {

// Why a port could not be opened, so that the window can say it plainly.
enum class MidiOpenError {
    None,      // opened
    NotListed, // no such port now
    InUse,     // another program holds the device (WinMM allows one at a time)
    Failed,    // anything else the system refused
};

}  // namespace kv
