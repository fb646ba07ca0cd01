// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few things the files need from the operating system. NativeFilePosix.cpp
// and NativeFileWin.cpp each give them; everything else in this room is the
// same on every system.

#include <cstddef>
#include <filesystem>

#include "persist/AtomicFileWriter.h"

namespace kv {

struct NativeRead {
    bool opened = false;  // a regular file that could be opened for reading
    bool failed = false;  // the system reported an error after the open
    size_t bytes = 0;     // read into the buffer from the file's start
};

// Reads at most size bytes from the start of the file. Anything but a regular
// file (a folder, a FIFO, a device) counts as not opened, and asking never
// waits for a writer or a device.
NativeRead ReadRegularFile(const std::filesystem::path& path, void* buffer, size_t size);

// Whether ReadRegularFile would open the file; reads nothing.
bool CanOpenRegularFile(const std::filesystem::path& path);

// Makes the file hold exactly the data, as WriteFileAtomically promises.
// stepFails, when set, is asked before each step and makes it fail.
bool SaveWholeFile(const std::filesystem::path& path, const void* data, size_t size, bool (*stepFails)(WriteStep));

// The user's configuration folder, in which the data folder lies. Not created.
std::filesystem::path UserConfigFolder();

}  // namespace kv
