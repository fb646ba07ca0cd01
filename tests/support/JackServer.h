// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private JACK server for tests, under a name of its own, so tests never
// touch a server the user runs, and clients that take the default server
// reach this one. Two kinds, chosen by KV_JACK_BACKEND:
// - "jackd" (the default): jackd with the dummy driver, synchronous;
// - "pipewire": pipewire and wireplumber in a private runtime folder and a
//   private D-Bus session, driven by PipeWire's dummy driver. The test
//   process must already run on PipeWire's libjack (LD_LIBRARY_PATH as
//   pw-jack sets it); Start says so when it does not.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

class JackServer {
public:
    struct Options {
        uint32_t rate = 48000;
        uint32_t period = 256;  // PipeWire: the quantum, fixed
        // jackd only: the driver and its options instead of the dummy driver
        // (rate and period then come from these), e.g. {"net", "-a", ...}.
        std::vector<std::string> driver;
        // false: jackd's default asynchronous mode, where a late client
        // makes the next cycle start without it (xruns) instead of waiting.
        bool sync = true;
    };

    enum class Backend { Jackd, PipeWire };
    // From KV_JACK_BACKEND; jackd when unset. An unknown value makes Start fail.
    static Backend SelectedBackend();
    static const char* BackendName();

    JackServer();
    explicit JackServer(Options options);
    ~JackServer();  // Stop()
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Path of a program in PATH (or /usr/bin), or empty.
    static std::string ProgramPath(const std::string& program);
    // Path of jackd, or empty when it is not installed.
    static std::string JackdPath() { return ProgramPath("jackd"); }
    // Whether the selected server can be run here. Always true for PipeWire:
    // it is only selected on purpose, so a missing piece fails the tests
    // (Start says which) rather than skipping them.
    static bool Installed();

    // Starts the server and returns once a client can connect; sets
    // JACK_DEFAULT_SERVER (and JACK_NO_START_SERVER; for PipeWire also
    // PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE) for this process. Call it
    // while no other thread reads the environment. False, with the reason and
    // the server's output in *error, when it does not come up.
    bool Start(std::string* error = nullptr);
    // SIGTERM, then SIGKILL when it has not ended after a few seconds; reaps
    // every process it started and restores the environment.
    void Stop();
    // A restart as a user makes it: StopForRestart ends the server but
    // keeps its name for this process's clients, which lose it meanwhile;
    // StartAgain starts it under that name (PipeWire: the daemon and the
    // session manager again, in the same folder).
    void StopForRestart();
    bool StartAgain(std::string* error = nullptr);
    // SIGKILL the server (jackd, or the pipewire daemon) at once: it
    // vanishes under its clients. Stop afterwards tidies up what the killed
    // server left behind.
    void Kill();

    bool Running() const { return m_pid > 0; }
    // jackd, or the pipewire daemon.
    pid_t Pid() const { return m_backend == Backend::PipeWire ? m_pipewire.pid : m_pid; }
    const std::string& Name() const { return m_name; }
    uint32_t Rate() const { return m_options.rate; }
    uint32_t Period() const { return m_options.period; }
    // What the server has printed so far.
    std::string Log() const;

    // One server per test process, started on first use and stopped when the
    // process exits. nullptr when it cannot start (reason in *error).
    static JackServer* Shared(std::string* error = nullptr);

    // base with this process's id: JACK2 binds each client's notification
    // socket at a per-user path named after the client only, so two test
    // processes opening equal client names at the same moment (even on
    // different servers) break each other's opening. Use it for every client
    // a test opens.
    static std::string UniqueName(const std::string& base);

private:
    // A process this server started that is not its child (pipewire runs
    // under dbus-run-session); the start time guards against signalling a
    // process that took over a reused id.
    struct Descendant {
        pid_t pid = -1;
        unsigned long long startTime = 0;
        bool Alive() const;
        void Signal(int signal) const;
        // Until it has ended (or is a zombie of its parent); SIGKILL after graceMs.
        void End(int signal, int graceMs);
    };

    bool Launch(std::string* error);
    // Forks and execs args with output to the log; the child ends when this
    // process does. environment: the child's whole environment, or this one's.
    bool Spawn(std::vector<std::string> args, const std::vector<std::string>* environment, pid_t* started,
               std::string* error);
    bool StartPipeWire(std::string* error);
    bool LaunchPipeWire(std::string* error);
    bool PreparePipeWireFolder(std::string* error);
    bool StartSessionManager(std::string* error);
    void StopPipeWire(bool killServer);
    void SetEnvironment(const char* name, const std::string& value);
    bool WaitUntilReady(std::string* error);
    // Sends signal (none when 0) to m_pid and reaps it, with SIGKILL after
    // graceMs. True when it had to be killed.
    bool Reap(int signal, int graceMs);
    static bool ReapChild(pid_t pid, int signal, int graceMs);
    void ReclaimName();
    // Servers of test processes that died without stopping them.
    static void ReclaimAbandoned();
    // jackd's per-user metadata database left broken under shared /dev/shm.
    static void ReclaimBrokenMetadata();
    void RestoreEnvironment();

    Options m_options;
    Backend m_backend = Backend::Jackd;
    std::string m_name;
    std::string m_reuseName;  // set only while Restart starts it again
    std::string m_logPath;
    pid_t m_pid = -1;
    bool m_killed = false;
    // Variables Start set, the value it set, and what they held before.
    struct SavedVariable {
        std::string name;
        std::string ours;
        std::optional<std::string> previous;
    };
    std::vector<SavedVariable> m_savedEnvironment;
    // PipeWire: the private folder (runtime, configuration, state), the
    // daemon and the session manager. m_pid is dbus-run-session.
    std::string m_folder;
    Descendant m_pipewire;
    pid_t m_wireplumber = -1;
};

}  // namespace kv::test
