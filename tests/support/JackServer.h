#pragma once
// A private JACK server for tests: jackd with the dummy driver under a name
// of its own, so tests never touch a server the user runs, and clients that
// take the default server (JACK_DEFAULT_SERVER) reach this one.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kv::test {

class JackServer {
public:
    struct Options {
        uint32_t rate = 48000;
        uint32_t period = 256;
    };

    JackServer();
    explicit JackServer(Options options);
    ~JackServer();  // Stop()
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Path of jackd, or empty when it is not installed.
    static std::string JackdPath();
    static bool Installed() { return !JackdPath().empty(); }

    // Starts jackd and returns once a client can connect; sets
    // JACK_DEFAULT_SERVER (and JACK_NO_START_SERVER) for this process. Call
    // it while no other thread reads the environment. False, with the reason
    // and jackd's output in *error, when it does not come up.
    bool Start(std::string* error = nullptr);
    // SIGTERM, then SIGKILL when it has not ended after a few seconds; reaps
    // the process and restores JACK_DEFAULT_SERVER.
    void Stop();
    // A restart as a user makes it: StopForRestart ends the server but
    // keeps its name for this process's clients, which lose it meanwhile;
    // StartAgain starts it under that name.
    void StopForRestart();
    bool StartAgain(std::string* error = nullptr);
    // SIGKILL at once and reap: the server vanishes under its clients. Stop
    // afterwards tidies up what the killed server left behind.
    void Kill();

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Name() const { return m_name; }
    uint32_t Rate() const { return m_options.rate; }
    uint32_t Period() const { return m_options.period; }
    // What jackd has printed so far.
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
    bool Launch(std::string* error);
    bool WaitUntilReady(std::string* error);
    // True when the server had to be killed.
    bool Reap(int signal, int graceMs);
    void ReclaimName();
    // Servers of test processes that died without stopping them.
    static void ReclaimAbandoned();
    void RestoreEnvironment();

    Options m_options;
    std::string m_name;
    std::string m_reuseName;  // set only while Restart starts it again
    std::string m_logPath;
    pid_t m_pid = -1;
    bool m_killed = false;
    bool m_hadPreviousServer = false;
    std::string m_previousServer;
};

}  // namespace kv::test
