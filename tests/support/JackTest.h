// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fixture for tests that need a JACK server: the process's private server
// (JackServer::Shared) is started on first use. Skips when jackd is not
// installed; fails when it is installed but does not start, and when the
// PipeWire server was asked for and cannot start.

#include <gtest/gtest.h>

#include "JackServer.h"

namespace kv::test {

class JackTest : public ::testing::Test {
protected:
    void SetUp() override;
    JackServer& Server() { return *m_server; }

private:
    JackServer* m_server = nullptr;
};

}  // namespace kv::test
