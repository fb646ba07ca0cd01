// SPDX-License-Identifier: GPL-3.0-or-later
// Port following without a window: the follower alone decides which port is
// open while JACK ports come and go, and says what the user is to be told.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "FollowerRig.h"
#include "JackTest.h"
#include "midi/MidiRouting.h"
#include "midi/PortFollower.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Problem = PortFollower::Problem;

class PortFollowerJack : public JackTest, protected FollowerRig {};

TEST_F(PortFollowerJack, StoredInputMissingAtStartIsReportedOnceThenFollowedAsItComesAndGoes) {
    JackPeer receiver("kvfollowsink");
    ASSERT_TRUE(receiver.Ok());
    const std::string senderPort = JackServer::UniqueName("kvfollowsrc") + ":out";

    record.inDevice = 0;
    record.outDevice = 0;
    const PortNames stored{StoredPort{0, {kMidiApiJack, senderPort}}, StoredPort{0, {kMidiApiJack, receiver.InPort()}}};
    Start(JackServer::UniqueName("Korvanta"), stored);

    // Everything that can be opened is open before anyone is told anything:
    // a box waiting for a click holds nothing up.
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(follower->InChoice().Missing());
    EXPECT_TRUE(follower->OutChoice().IsOpen());
    EXPECT_EQ(follower->TakeStartProblems(), std::vector<Problem>{Problem::CannotOpenInput});
    EXPECT_EQ(record.inDevice, follower->InChoice().RecordIndex());

    {
        JackPeer sender("kvfollowsrc");
        ASSERT_TRUE(sender.Ok());
        ASSERT_EQ(sender.OutPort(), senderPort);
        ASSERT_TRUE(TickUntil([&] { return follower->InChoice().IsOpen(); })) << "the stored port was not opened";
        EXPECT_EQ(record.inDevice, follower->InChoice().RecordIndex());
        ASSERT_TRUE(sender.Send({0x90, 60, 100}));
        ASSERT_TRUE(receiver.WaitForEvents(1)) << "nothing routed through the followed ports";
        EXPECT_EQ(receiver.Received().front().bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    }

    ASSERT_TRUE(TickUntil([&] { return follower->InChoice().Missing() && !follower->InChoice().IsOpen(); }))
        << "the port that went away is still taken as open";
    EXPECT_TRUE(follower->OutChoice().IsOpen());
    EXPECT_TRUE(told.empty()) << "a port that comes and goes by itself is nothing to tell the user";
    // With nothing under way the follower waits for JACK's next change.
    EXPECT_TRUE(TickUntil([&] { return follower->NextLookMs() == 0; }));

    const PortNames kept = follower->NamesToStore();
    ASSERT_TRUE(kept.in && kept.out);
    EXPECT_EQ(kept.in->port, (PortId{kMidiApiJack, senderPort}));
    EXPECT_EQ(kept.in->index, record.inDevice);
    EXPECT_EQ(kept.out->port, (PortId{kMidiApiJack, receiver.InPort()}));
}

TEST_F(PortFollowerJack, NoOutputPortAndAPositionBeyondTheListAreToldInOrder) {
    // No port of another client is there; the record names a position past the end.
    record.inDevice = 0;
    record.outDevice = 5;
    Start(JackServer::UniqueName("Korvanta"));
    if (!follower->OutChoice().Ports().empty()) GTEST_SKIP() << "the server lists output ports of other clients";
    EXPECT_EQ(follower->TakeStartProblems(), (std::vector<Problem>{Problem::NoOutputDevice, Problem::CannotOpenOutput}));
    // From now on problems are told as they come.
    follower->PickOutput(0);
    EXPECT_EQ(told, std::vector<Problem>{Problem::CannotOpenOutput});
    EXPECT_FALSE(follower->OutChoice().IsOpen());
}

}  // namespace
}  // namespace kv::test
