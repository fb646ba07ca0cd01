// The real program as a child process. Ended by SIGTERM or SIGINT it shuts
// down in order and saves the settings with the run's device changes, also
// while a start-up message box waits for OK. Without a display it says so.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "JackPeer.h"
#include "JackTest.h"

#ifndef KORVANTA_EXE
#error "KORVANTA_EXE must name the program under test"
#endif

namespace kv::test {
namespace {

// The handlers are in place once the kernel lists both signals as caught.
bool CatchesTerminationSignals(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
        return (caught & wanted) == wanted;
    }
    return false;
}

struct ChildRun {
    int exitCode = -1;
    bool normalExit = false;
    bool ended = false;
};

// Starts the program with the given settings folder and JACK server, sends
// the signal once it can be caught, and waits for the end.
ChildRun RunAndSignal(const std::filesystem::path& configHome, const std::string& jackServer, int signalNumber) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome.string()));
    env.insert("JACK_DEFAULT_SERVER", QString::fromStdString(jackServer));
    env.insert("JACK_NO_START_SERVER", "1");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(KORVANTA_EXE), {});
    ChildRun run;
    if (!program.waitForStarted(10000)) return run;
    const qint64 pid = program.processId();
    const bool ready = WaitFor([&] { return CatchesTerminationSignals(pid); }, 10000);
    EXPECT_TRUE(ready) << "the program never installed its signal handlers";
    ::kill(static_cast<pid_t>(pid), signalNumber);
    run.ended = program.waitForFinished(20000);
    if (!run.ended) {
        program.kill();
        program.waitForFinished(5000);
        return run;
    }
    run.normalExit = program.exitStatus() == QProcess::NormalExit;
    run.exitCode = program.exitCode();
    return run;
}

class SignalShutdownTest : public JackTest {};

TEST_F(SignalShutdownTest, TerminationSignalsShutDownAndSaveTheRunsChanges) {
    JackPeer a("kvsigA");
    JackPeer b("kvsigB");
    ASSERT_TRUE(a.Ok() && b.Ok());
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
        TempFolder home;
        SetupData stored{};
        stored.inDevice = 5;  // two inputs: becomes the simulator item, 2
        stored.outDevice = 1;
        stored.assignCount = 1;
        stored.assign[0] = {0, 0, 60, 0, 1, 62, 0};
        WriteSettings(home.Path() / "Korvanta", stored);

        const ChildRun run = RunAndSignal(home.Path(), Server().Name(), signalNumber);
        ASSERT_TRUE(run.ended) << "the program did not end on the signal";
        EXPECT_TRUE(run.normalExit);
        EXPECT_EQ(run.exitCode, 0);
        const SetupData saved = ReadSettings(home.Path() / "Korvanta");
        EXPECT_EQ(saved.inDevice, 2);
        EXPECT_EQ(saved.outDevice, 1);
        EXPECT_EQ(saved.assignCount, 1);
        EXPECT_EQ(saved.assign[0].outValue, 62);
        // The program's output was reset on the way out.
        EXPECT_TRUE(WaitFor([&] { return !b.Received().empty(); }));
        b.ClearReceived();
    }
}

TEST(SignalShutdownWithoutMidi, SigtermWhileAStartUpMessageBoxWaitsStillSaves) {
    TempFolder home;
    SetupData stored{};
    stored.inDevice = 5;  // no inputs at all: becomes 0
    WriteSettings(home.Path() / "Korvanta", stored);
    const ChildRun run = RunAndSignal(home.Path(), "korvanta-none-" + std::to_string(::getpid()), SIGTERM);
    ASSERT_TRUE(run.ended) << "the program did not end on the signal";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadSettings(home.Path() / "Korvanta").inDevice, 0);
}

// Without a display the program says so in one line, with the way to run it
// under a virtual one, instead of the platform plugin's errors and an abort.
TEST(ProgramWithoutDisplay, SaysSoInOneLine) {
    struct Case {
        const char* name;
        const char* display;
        const char* platform;
    };
    const Case cases[] = {
        {"no display named", nullptr, nullptr},
        {"a local display nobody serves", ":4711", nullptr},
        {"the X platform asked for, no display", nullptr, "xcb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (c.display != nullptr) env.insert("DISPLAY", c.display);
        if (c.platform != nullptr) env.insert("QT_QPA_PLATFORM", c.platform);
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.Path().string()));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KORVANTA_EXE), {});
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("korvanta: no display found"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("xvfb-run -a"))) << err.toStdString();
        // Nothing started: no settings written.
        EXPECT_FALSE(std::filesystem::exists(home.Path() / "Korvanta"));
    }
}

}  // namespace
}  // namespace kv::test
