// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small pieces shared by the reliability tests, beside the test support's
// files and waiting.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QtWait.h"
#include "TestFiles.h"
#include "routing/SetupData.h"

namespace kv::test {

// Where tests keep what a person should be able to look at afterwards.
std::filesystem::path TestOutputFolder(const std::string& sub);

// Points JACK clients of this process at a server that does not exist, so a
// test sees a machine without any MIDI system even when a JACK server runs.
void UseNoJackServer();

}  // namespace kv::test
