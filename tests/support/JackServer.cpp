#include "JackServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace kv::test {

namespace {

std::atomic<int> g_serial{0};

void QuietJackError(const char*) {}
void PrintJackError(const char* message) { std::fprintf(stderr, "jack: %s\n", message); }

}  // namespace

JackServer::JackServer() : JackServer(Options{}) {}

JackServer::JackServer(Options options) : m_options(options) {}

JackServer::~JackServer() { Stop(); }

std::string JackServer::JackdPath() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin:/usr/local/bin";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/jackd";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool JackServer::Start(std::string* error) {
    if (Running()) return true;
    if (JackdPath().empty()) {
        if (error) *error = "jackd is not installed (Debian package jackd2)";
        return false;
    }
    static std::once_flag abandoned;
    std::call_once(abandoned, &JackServer::ReclaimAbandoned);
    m_name = !m_reuseName.empty() ? m_reuseName
                                  : "kvtest-" + std::to_string(getpid()) + "-" + std::to_string(g_serial.fetch_add(1));
    char logTemplate[] = "/tmp/kvtest-jackd-XXXXXX";
    const int logFd = mkstemp(logTemplate);
    if (logFd < 0) {
        if (error) *error = std::string("cannot create jackd's log file: ") + std::strerror(errno);
        return false;
    }
    close(logFd);
    m_logPath = logTemplate;

    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    m_hadPreviousServer = previous != nullptr;
    m_previousServer = previous ? previous : "";
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);

    // JACK's registry holds only a few servers per user; when other test
    // processes fill it, wait for one of them to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int attempt = 1;; ++attempt) {
        if (Launch(error) && WaitUntilReady(error)) return true;
        const bool registryFull = Log().find("Too many servers") != std::string::npos;
        if (m_pid > 0 && Reap(SIGTERM, 5000)) m_killed = true;
        if (!registryFull || std::chrono::steady_clock::now() > deadline) break;
        if (attempt % 8 == 0) ReclaimAbandoned();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    Stop();
    return false;
}

void JackServer::StopForRestart() {
    if (m_pid > 0 && Reap(SIGTERM, 5000)) m_killed = true;
    if (m_killed) ReclaimName();
    m_killed = false;
    if (!m_logPath.empty()) {
        unlink(m_logPath.c_str());
        m_logPath.clear();
    }
}

bool JackServer::StartAgain(std::string* error) {
    // The environment still names this server: what it named before stays
    // what Stop restores.
    const bool hadPrevious = m_hadPreviousServer;
    const std::string previous = m_previousServer;
    m_reuseName = m_name;
    const bool started = Start(error);
    m_reuseName.clear();
    m_hadPreviousServer = hadPrevious;
    m_previousServer = previous;
    return started;
}

bool JackServer::Launch(std::string* error) {
    const std::string jackd = JackdPath();
    const std::string rate = std::to_string(m_options.rate);
    const std::string period = std::to_string(m_options.period);
    const std::string wait = std::to_string(static_cast<uint64_t>(m_options.period) * 1000000 / m_options.rate);
    // No real-time scheduling (containers rarely allow it). Synchronous, with
    // a long client timeout: a cycle starts only when every client has
    // finished the one before, so a loaded machine or a slow sanitizer build
    // makes cycles late instead of overlapping them and losing events.
    std::vector<std::string> args = {jackd, "--no-realtime", "--sync", "--name", m_name, "--timeout", "10000",
                                     "-d", "dummy", "-r", rate, "-p", period, "-w", wait, "-C", "0", "-P", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int logFd = open(m_logPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (logFd < 0) {
        if (error) *error = std::string("cannot open jackd's log file: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(logFd);
        if (error) *error = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec. When the test process dies
        // the server ends too, cleanly, so it leaves no entry in JACK's registry.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(logFd);
    m_pid = pid;
    return true;
}

bool JackServer::WaitUntilReady(std::string* error) {
    // Connection attempts before the server listens print errors; keep them quiet.
    jack_set_error_function(&QuietJackError);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            if (error) *error = "jackd exited while starting; its output:\n" + Log();
            break;
        }
        jack_status_t jackStatus{};
        jack_client_t* probe =
            jack_client_open(UniqueName("kvprobe").c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &jackStatus, m_name.c_str());
        if (probe != nullptr) {
            jack_client_close(probe);
            ready = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    jack_set_error_function(&PrintJackError);
    if (!ready && m_pid > 0 && error) *error = "jackd did not accept clients within 20 s; its output:\n" + Log();
    return ready;
}

void JackServer::Stop() {
    if (m_pid > 0 && Reap(SIGTERM, 5000)) m_killed = true;
    if (m_killed) ReclaimName();
    m_killed = false;
    RestoreEnvironment();
    if (!m_logPath.empty()) {
        unlink(m_logPath.c_str());
        m_logPath.clear();
    }
}

void JackServer::Kill() {
    if (m_pid > 0) {
        Reap(SIGKILL, 0);
        m_killed = true;
    }
}

bool JackServer::Reap(int signal, int graceMs) {
    bool killed = signal == SIGKILL;
    kill(m_pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            killed = true;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    return killed;
}

void JackServer::ReclaimName() {
    // A killed server keeps its entry in JACK's per-user registry, which has
    // room for only a few servers. A server started under the same name takes
    // the entry over and frees it when it stops cleanly.
    std::string ignored;
    if (!m_logPath.empty() && Launch(&ignored)) {
        WaitUntilReady(&ignored);
        if (m_pid > 0) Reap(SIGTERM, 5000);
    }
    // Semaphores of the killed server's clients.
    const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + m_name + "_";
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                unlinkat(dirfd(dir), entry->d_name, 0);
        closedir(dir);
    }
}

void JackServer::RestoreEnvironment() {
    if (m_name.empty()) return;
    const char* current = std::getenv("JACK_DEFAULT_SERVER");
    if (current != nullptr && m_name == current) {
        if (m_hadPreviousServer)
            setenv("JACK_DEFAULT_SERVER", m_previousServer.c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }
}

void JackServer::ReclaimAbandoned() {
    // Names are kvtest-<pid>-<n>. A server whose test process is gone was
    // killed before it could tidy up; it may have left files in /dev/shm and
    // its entry in JACK's registry of servers (which holds only a few).
    std::string places;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir)) {
            places += entry->d_name;
            places += '\n';
        }
        closedir(dir);
    }
    {
        std::ifstream registry("/dev/shm/jack-shm-registry", std::ios::binary);
        std::stringstream bytes;
        bytes << registry.rdbuf();
        places += bytes.str();
    }
    std::set<std::string> names;
    for (size_t at = places.find("kvtest-"); at != std::string::npos; at = places.find("kvtest-", at + 1)) {
        size_t end = at + 7;
        const size_t pidStart = end;
        while (end < places.size() && std::isdigit(static_cast<unsigned char>(places[end]))) ++end;
        if (end == pidStart || end >= places.size() || places[end] != '-') continue;
        const size_t serialStart = ++end;
        while (end < places.size() && std::isdigit(static_cast<unsigned char>(places[end]))) ++end;
        if (end == serialStart) continue;
        const long pid = std::strtol(places.c_str() + pidStart, nullptr, 10);
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        names.insert(places.substr(at, end - at));
    }
    for (const std::string& name : names) {
        JackServer stale;
        stale.m_name = name;
        char logTemplate[] = "/tmp/kvtest-jackd-XXXXXX";
        const int logFd = mkstemp(logTemplate);
        if (logFd < 0) continue;
        close(logFd);
        stale.m_logPath = logTemplate;
        stale.ReclaimName();
        unlink(logTemplate);
        stale.m_logPath.clear();
        stale.m_name.clear();
    }
}

std::string JackServer::Log() const {
    if (m_logPath.empty()) return {};
    std::ifstream in(m_logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string JackServer::UniqueName(const std::string& base) { return base + "-" + std::to_string(getpid()); }

JackServer* JackServer::Shared(std::string* error) {
    static std::unique_ptr<JackServer> server;
    static std::string failure;
    if (!server && failure.empty()) {
        auto started = std::make_unique<JackServer>();
        if (started->Start(&failure))
            server = std::move(started);
        else if (failure.empty())
            failure = "jackd did not start";
    }
    if (!server && error) *error = failure;
    return server.get();
}

}  // namespace kv::test

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_ASAN 1
#endif
#ifdef KV_TEST_ASAN
// libjack keeps its metadata in a Berkeley DB environment whose buffers it
// never frees; not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdb-5.3.so\n"; }
#endif
