// SPDX-License-Identifier: GPL-3.0-or-later
// Two JACK servers linked by JACK's network transport (netjack2) on the
// loopback interface, as a stage rack and a front-of-house machine would be:
// a master on the dummy driver with the netmanager client, and a slave on the
// net driver. The program runs on the slave, unchanged, and routes MIDI that
// comes from the master's side back to a sink on the master.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "PeerPorts.h"
#include "midi/MidiRouting.h"
#include "monitor/MonitorQueue.h"
#include "routing/AssignTable.h"
#include "routing/RoutingEngine.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A UDP port on the loopback interface that is free now, so parallel runs
// do not meet on the net driver's default port.
uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Runs a command (bounded by coreutils' timeout); its exit status, output in *output.
int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(("timeout -k 2 10 " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's routing as its window holds it, on the default server.
struct Router {
    bool OpenInput(const std::string& port) { return OpenPeerInput(routing.Devices(), port, routing.Engine()); }
    bool OpenOutput(const std::string& port) { return OpenPeerOutput(routing.Devices(), port); }

    SetupData record{};
    AssignTable table{record};
    MonitorQueue monitor;
    MidiRouting routing{table, monitor, JackServer::UniqueName("Korvanta")};
};

constexpr int kBursts = 12;
// Well below what jackd 1.9.21's net ports carry in one cycle (it crashes
// past 83 events).
constexpr int kPerBurst = 40;

// Message seq of the bursts, told apart by note and velocity.
Bytes Message(int seq) {
    return {0x90, static_cast<uint8_t>(seq % 128), static_cast<uint8_t>(1 + seq / 128)};
}

// The master's side, in a child process: JACK's client library serves one
// server at a time in a process. Opens keys and a sink on the master; once
// told (a byte on goFd), connects them to the slave's network ports, sends
// the bursts and reports, one line each on resultFd, what came back:
// "M <byte>... / <frames from sending to arrival>", or "E <what failed>".
[[noreturn]] void RunMasterSide(const std::string& slaveClient, int goFd, int resultFd) {
    FILE* out = fdopen(resultFd, "w");
    auto fail = [&](const std::string& what) {
        std::fprintf(out, "E %s\n", what.c_str());
        std::fclose(out);
        _exit(1);
    };
    JackPeer keys("kvkeys");
    JackPeer sink("kvsink");
    if (!keys.Ok() || !sink.Ok()) fail("the master's peers did not open");
    char go = 0;
    if (read(goFd, &go, 1) != 1) fail("never told to start");
    if (!keys.ConnectTo(slaveClient + ":midi_to_slave_1") || !sink.ConnectFrom(slaveClient + ":midi_from_slave_1"))
        fail("the slave's network ports are not on the master");
    if (!sink.WaitCycles(8)) fail("the master runs no cycles");
    std::vector<uint32_t> sentFrames;
    for (int burst = 0; burst < kBursts; ++burst) {
        std::vector<JackPeer::Outgoing> events;
        for (int i = 0; i < kPerBurst; ++i) events.push_back({Message(burst * kPerBurst + i), static_cast<uint32_t>(i * 5)});
        const auto frame = keys.Send(events);
        if (!frame) fail("burst " + std::to_string(burst) + " found no cycle");
        sentFrames.insert(sentFrames.end(), kPerBurst, *frame);
    }
    sink.WaitForEvents(sentFrames.size(), 10s);
    const auto got = sink.Received();
    for (size_t i = 0; i < got.size(); ++i) {
        std::fprintf(out, "M");
        for (uint8_t b : got[i].bytes) std::fprintf(out, " %u", b);
        std::fprintf(out, " / %d\n", i < sentFrames.size() ? static_cast<int32_t>(got[i].frame - sentFrames[i]) : 0);
    }
    std::fclose(out);
    keys.Close();
    sink.Close();
    _exit(0);
}

class NetJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (JackServer::SelectedBackend() != JackServer::Backend::Jackd)
            GTEST_SKIP() << "netjack2 belongs to jackd; nothing to test on PipeWire";
        if (!JackServer::Installed() || JackServer::ProgramPath("jack_load").empty())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): test skipped";
        const uint16_t port = FreeUdpPort();
        ASSERT_NE(port, 0);
        std::string error;
        ASSERT_TRUE(m_master.Start(&error)) << "the master did not start: " << error;
        std::string output;
        ASSERT_EQ(RunCommand("jack_load -s " + m_master.Name() + " netmanager -i '-a 127.0.0.1 -p " +
                                 std::to_string(port) + "'",
                             &output),
                  0)
            << "netmanager did not load: " << output;
        m_netmanager = true;

        // Forked while this process has no JACK client open.
        int go[2], results[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        m_masterSide = fork();
        ASSERT_GE(m_masterSide, 0);
        if (m_masterSide == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(go[1]);
            close(results[0]);
            RunMasterSide(m_slaveName, go[0], results[1]);
        }
        close(go[0]);
        close(results[1]);
        m_go = go[1];
        m_results = results[0];

        // The slave takes rate and period from the master. One MIDI port
        // each way, no audio.
        JackServer::Options slave;
        slave.driver = {"net", "-a", "127.0.0.1", "-p", std::to_string(port), "-n", m_slaveName,
                        "-C", "0", "-P", "0", "-i", "1", "-o", "1", "-l", "2"};
        m_slave = std::make_unique<JackServer>(slave);
        ASSERT_TRUE(m_slave->Start(&error)) << "the slave did not start: " << error;
    }

    void TearDown() override {
        if (m_go >= 0) close(m_go);
        if (m_results >= 0) close(m_results);
        if (m_masterSide > 0) {
            // It ends by itself once reported or its pipe closed; bounded.
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            int status = 0;
            while (waitpid(m_masterSide, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(m_masterSide, SIGKILL);
                    waitpid(m_masterSide, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (m_slave) m_slave->Stop();
        // A master with netmanager ignores SIGTERM, and once a slave has
        // been there netmanager does not unload within seconds either: kill
        // it (Stop then tidies up what it left).
        if (m_netmanager) m_master.Kill();
        m_master.Stop();
    }

    // Tells the master's side to start and reads its report, within 40 s.
    std::string MasterSideReport() {
        if (write(m_go, "g", 1) != 1) return "E cannot reach the master's side\n";
        std::string report;
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{m_results, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(m_results, buffer, sizeof buffer);
            if (got <= 0) return report;
            report.append(buffer, static_cast<size_t>(got));
        }
        return report + "E no report within 40 s\n";
    }

    JackServer m_master;
    std::unique_ptr<JackServer> m_slave;
    const std::string m_slaveName = JackServer::UniqueName("kvslave");
    bool m_netmanager = false;
    pid_t m_masterSide = -1;
    int m_go = -1, m_results = -1;
};

TEST_F(NetJack, ProgramOnTheSlaveRoutesFromTheMasterBackToTheMasterInOrder) {
    Router r;  // on the slave: the default server now
    const AssignEntry remap{0, 0, 60, 0, 1, 72, 0};  // note on ch1 60 -> ch2 72 at once
    r.table.Replace(&remap, 1);
    ASSERT_TRUE(r.OpenInput("system:midi_capture_1"));
    ASSERT_TRUE(r.OpenOutput("system:midi_playback_1"));

    std::vector<Bytes> expected;
    for (int seq = 0; seq < kBursts * kPerBurst; ++seq) {
        Bytes m = Message(seq);
        if (m[1] == 60) m = {0x91, 72, m[2]};
        expected.push_back(m);
    }
    std::istringstream report(MasterSideReport());
    std::vector<Bytes> got;
    std::vector<int> delays;
    for (std::string line; std::getline(report, line);) {
        ASSERT_TRUE(line.rfind("M ", 0) == 0) << line;
        std::istringstream fields(line.substr(2));
        Bytes bytes;
        std::string field;
        while (fields >> field && field != "/") bytes.push_back(static_cast<uint8_t>(std::stoi(field)));
        int delay = 0;
        fields >> delay;
        got.push_back(bytes);
        delays.push_back(delay);
    }
    ASSERT_EQ(got.size(), expected.size()) << "not everything came back";
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << "message " << i << " out of order or changed";
        // Across the network and back within a bounded number of cycles (the
        // net latency each way), never ahead of being sent.
        EXPECT_GE(delays[i], 0) << "message " << i;
        EXPECT_LE(delays[i], 16 * 256) << "message " << i;
    }
    // The program saw each message once.
    size_t in = 0;
    r.monitor.Drain([&](const MonitorRecord& record) { in += record.list == MonitorList::In ? 1 : 0; });
    EXPECT_EQ(in, expected.size());
}

}  // namespace
}  // namespace kv::test
