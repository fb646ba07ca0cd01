// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReliabilitySupport.h"

#include <unistd.h>

#include <cstdlib>


namespace kv::test {

std::filesystem::path TestOutputFolder(const std::string& sub) {
    std::filesystem::path folder = std::filesystem::path(KV_TEST_OUTPUT_DIR) / sub;
    std::filesystem::create_directories(folder);
    return folder;
}

void UseNoJackServer() {
    const std::string name = "kv-no-server-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

}  // namespace kv::test
