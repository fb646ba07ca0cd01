// SPDX-License-Identifier: GPL-3.0-or-later
#include "JackTest.h"

namespace kv::test {

void JackTest::SetUp() {
    if (!JackServer::Installed()) GTEST_SKIP() << "jackd is not installed (Debian package jackd2): MIDI test skipped";
    std::string error;
    m_server = JackServer::Shared(&error);
    ASSERT_NE(m_server, nullptr) << "the private JACK server (" << JackServer::BackendName()
                                 << ") did not start: " << error;
}

}  // namespace kv::test
