// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a child process. Ended by SIGTERM, SIGINT or SIGHUP it
// shuts down in order and saves the settings with the run's device changes,
// also while a start-up message box waits for OK; started with SIGHUP
// ignored (nohup) it keeps ignoring it; a text it can no longer show as a box
// then goes to stderr. Without a display it says so. Its command line: --help
// and --version print and end, anything unknown ends it with one line, Qt's
// own options reach Qt in every form the program accepts.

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

// The signal masks the kernel shows for a process (SigCgt, SigIgn, ...).
unsigned long long SignalMask(qint64 pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

constexpr unsigned long long Bit(int signalNumber) { return 1ull << (signalNumber - 1); }

// The handlers are in place once the kernel lists the signals as caught (a
// SIGHUP ignored from the start stays ignored instead).
bool CatchesTerminationSignals(qint64 pid) {
    const unsigned long long caught = SignalMask(pid, "SigCgt");
    const unsigned long long ignored = SignalMask(pid, "SigIgn");
    const unsigned long long wanted = Bit(SIGINT) | Bit(SIGTERM);
    return (caught & wanted) == wanted && ((caught | ignored) & Bit(SIGHUP)) != 0;
}

struct ChildRun {
    int exitCode = -1;
    bool normalExit = false;
    bool ended = false;
    unsigned long long caughtBeforeSignal = 0;
    unsigned long long ignoredBeforeSignal = 0;
};

// Starts the program with the given settings folder and JACK server, sends
// the signal once it can be caught, and waits for the end. ignoreHangUp
// starts it as nohup does.
ChildRun RunAndSignal(const std::filesystem::path& configHome, const std::string& jackServer, int signalNumber,
                      bool ignoreHangUp = false) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome.string()));
    env.insert("JACK_DEFAULT_SERVER", QString::fromStdString(jackServer));
    env.insert("JACK_NO_START_SERVER", "1");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (ignoreHangUp) program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    program.start(QStringLiteral(KORVANTA_EXE), {});
    ChildRun run;
    if (!program.waitForStarted(10000)) return run;
    const qint64 pid = program.processId();
    const bool ready = WaitFor([&] { return CatchesTerminationSignals(pid); }, 10000);
    EXPECT_TRUE(ready) << "the program never installed its signal handlers";
    run.caughtBeforeSignal = SignalMask(pid, "SigCgt");
    run.ignoredBeforeSignal = SignalMask(pid, "SigIgn");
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
    struct Case {
        const char* name;
        int signalNumber;
    };
    // SIGHUP: the terminal that started the program closed, or the session ended.
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        SetupData stored{};
        stored.inDevice = 5;  // two inputs: becomes the simulator item, 2
        stored.outDevice = 1;
        stored.assignCount = 1;
        stored.assign[0] = {0, 0, 60, 0, 1, 62, 0};
        WriteSettings(home.Path() / "Korvanta", stored);

        const ChildRun run = RunAndSignal(home.Path(), Server().Name(), c.signalNumber);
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

// Nobody is left to read a box once a termination signal came: its text goes
// to stderr instead, as one line after the program's name. Here the settings
// file cannot be replaced (a folder took its place while the program ran).
TEST_F(SignalShutdownTest, TextsThatCanNoLongerBeShownGoToStderrAsOneLineEach) {
    JackPeer a("kvtextA");
    JackPeer b("kvtextB");
    ASSERT_TRUE(a.Ok() && b.Ok());
    TempFolder home;
    const std::filesystem::path data = home.Path() / "Korvanta";
    SetupData stored{};
    stored.outDevice = 1;
    WriteSettings(data, stored);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.Path().string()));
    env.insert("JACK_DEFAULT_SERVER", QString::fromStdString(Server().Name()));
    env.insert("JACK_NO_START_SERVER", "1");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KORVANTA_EXE), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return CatchesTerminationSignals(program.processId()); }, 10000));
    std::filesystem::remove(SettingsFile(data));
    std::filesystem::create_directory(SettingsFile(data));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 1) << "the settings were not saved";

    QStringList ours;
    for (const QString& line : QString::fromUtf8(program.readAllStandardError()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("korvanta: "))) ours << line;
    ASSERT_EQ(ours.size(), 1) << ours.join(QLatin1Char('\n')).toStdString();
    // The file box's text, both of its lines on this one.
    EXPECT_TRUE(ours[0].startsWith(QStringLiteral("korvanta: ZEVO"))) << ours[0].toStdString();
    EXPECT_TRUE(ours[0].contains(QStringLiteral("ファイルが開けませんでした。")) &&
                ours[0].contains(QStringLiteral("あるいは、")))
        << ours[0].toStdString();
}

TEST(SignalShutdownWithoutMidi, TerminationWhileAStartUpMessageBoxWaitsStillSaves) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP");
        TempFolder home;
        SetupData stored{};
        stored.inDevice = 5;  // no inputs at all: becomes 0
        WriteSettings(home.Path() / "Korvanta", stored);
        const ChildRun run = RunAndSignal(home.Path(), "korvanta-none-" + std::to_string(::getpid()), signalNumber);
        ASSERT_TRUE(run.ended) << "the program did not end on the signal";
        EXPECT_TRUE(run.normalExit);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(ReadSettings(home.Path() / "Korvanta").inDevice, 0);
    }
}

// Started with SIGHUP ignored, the program leaves it ignored (a closing
// terminal does not end it) and still ends in order on SIGTERM.
TEST(SignalShutdownWithoutMidi, HangUpIgnoredAtStartStaysIgnored) {
    TempFolder home;
    SetupData stored{};
    stored.inDevice = 5;
    WriteSettings(home.Path() / "Korvanta", stored);
    const ChildRun run =
        RunAndSignal(home.Path(), "korvanta-none-" + std::to_string(::getpid()), SIGTERM, /*ignoreHangUp=*/true);
    EXPECT_NE(run.ignoredBeforeSignal & Bit(SIGHUP), 0u);
    EXPECT_EQ(run.caughtBeforeSignal & Bit(SIGHUP), 0u);
    ASSERT_TRUE(run.ended) << "the program did not end on the signal";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadSettings(home.Path() / "Korvanta").inDevice, 0);
}

struct ProgramOutput {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with arguments and no display, its settings under
// configHome, and waits (bounded) for it to end by itself.
ProgramOutput RunWithArguments(const std::filesystem::path& configHome, const QStringList& arguments) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome.string()));
    env.insert("JACK_NO_START_SERVER", "1");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KORVANTA_EXE), arguments);
    ProgramOutput result;
    result.finished = program.waitForFinished(20000);
    if (!result.finished) {
        program.kill();
        program.waitForFinished(5000);
        return result;
    }
    result.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    result.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(program.readAllStandardError());
    return result;
}

// Help and version print and end; a bad command line ends with one line and
// exit code 2. Neither needs a display, and none of them starts anything: no
// settings folder appears (a started program would make one, and without a
// display it would end with code 1 instead).
TEST(ProgramCommandLine, HelpVersionAndBadOptionsEndBeforeAnythingStarts) {
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* outStart;  // stdout starts with this ("" : stdout empty)
        const char* errNames;  // the one stderr line names this ("" : stderr empty)
    };
    const Case cases[] = {
        {"--help", {"--help"}, 0, "Usage: korvanta [options]\n", ""},
        {"-h", {"-h"}, 0, "Usage: korvanta [options]\n", ""},
        {"help with a Qt option", {"-platform", "xcb", "--help"}, 0, "Usage: korvanta [options]\n", ""},
        {"--version", {"--version"}, 0, "korvanta 1.0.0\n", ""},
        {"-v", {"-v"}, 0, "korvanta 1.0.0\n", ""},
        {"unknown long option", {"--bogus"}, 2, "", "'--bogus'"},
        {"unknown short option", {"-x"}, 2, "", "'-x'"},
        {"unknown option with a value", {"--bogus=3"}, 2, "", "'--bogus'"},
        {"unknown option beside --help", {"--help", "--bogus"}, 2, "", "'--bogus'"},
        {"an argument", {"notes.dat"}, 2, "", "'notes.dat'"},
        {"a Qt option without its value", {"-platform"}, 2, "", "'-platform'"},
        {"--print without --headless", {"--print"}, 2, "", "--print needs --headless"},
        {"--headless with --help", {"--headless", "--print", "--help"}, 0, "Usage: korvanta [options]\n", ""},
        // Ports the program could never take, and a table it cannot read.
        {"--in of no system", {"--in", "keys:out"}, 2, "", "--in 'keys:out' is not a port"},
        {"--in without a name", {"--headless", "--in", "jack:"}, 2, "", "--in 'jack:' is not a port"},
        {"--in of a system this build lacks", {"--in", "winmm:Keys"}, 2, "", "no winmm ports"},
        {"--out of the simulator", {"--out", "simulator"}, 2, "", "'simulator': the input simulator is an input only"},
        {"--out of an unknown system", {"--out=midi:synth"}, 2, "", "--out 'midi:synth' is not a port"},
        {"--in without its value", {"--in"}, 2, "", "'--in'"},
        {"--mapping of no file", {"--mapping", "/nonexistent/table.dat"}, 2, "", "no such file"},
        {"--mapping of a folder", {"--headless", "--mapping", "/"}, 2, "", "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        const ProgramOutput run = RunWithArguments(home.Path(), c.arguments);
        ASSERT_TRUE(run.finished) << "the program did not end by itself";
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (c.outStart[0] == '\0') EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        else EXPECT_TRUE(run.out.startsWith(QString::fromUtf8(c.outStart))) << run.out.toStdString();
        if (c.errNames[0] == '\0') {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
            EXPECT_TRUE(run.err.startsWith(QStringLiteral("korvanta: "))) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.errNames))) << run.err.toStdString();
        }
        EXPECT_FALSE(std::filesystem::exists(home.Path() / "Korvanta"));
    }
    // The help names every option.
    const ProgramOutput help = RunWithArguments(TempFolder().Path(), {"--help"});
    for (const char* option : {"--help", "--version", "--headless", "--print", "--list-ports", "--in", "--out",
                               "--mapping", "korvanta-headless"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
}

// Qt's own options still reach Qt: with no display in the environment,
// "-platform offscreen" (in each of the forms Qt takes) is what lets the
// program start; it runs until SIGTERM and saves its settings.
TEST(ProgramCommandLine, QtOptionsStillReachQt) {
    const QStringList cases[] = {
        {"-platform", "offscreen"},
        {"--platform", "offscreen", "-style", "fusion"},
        {"-platform", "offscreen", "-style=fusion", "-reverse"},
        // Qt takes "--name=value" only for a few of its options; the
        // program hands the others on as "-name value".
        {"--platform=offscreen"},
        {"-platform=offscreen", "--qwindowtitle=Korvanta=test", "-reverse"},
        // A value is a value, whatever it looks like.
        {"-platform", "offscreen", "-qwindowtitle", "--platform=xcb"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        TempFolder home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.Path().string()));
        env.insert("JACK_DEFAULT_SERVER", QString("korvanta-none-%1").arg(::getpid()));
        env.insert("JACK_NO_START_SERVER", "1");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KORVANTA_EXE), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
        const qint64 pid = program.processId();
        EXPECT_TRUE(WaitFor([&] { return CatchesTerminationSignals(pid) || program.state() == QProcess::NotRunning; },
                            10000));
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(std::filesystem::exists(SettingsFile(home.Path() / "Korvanta")));
    }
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
