// SPDX-License-Identifier: GPL-3.0-or-later
#include "JackServer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// From /proc/<pid>/stat: parent, state and start time; false when the
// process is gone.
struct ProcessStat {
    pid_t parent = 0;
    char state = 0;
    unsigned long long startTime = 0;
    std::string command;
};

bool ReadStat(pid_t pid, ProcessStat* stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    stat->command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Fields from the third on: state, ppid, ..., starttime is the 22nd.
    for (int index = 3; index <= 22 && rest >> field; ++index) {
        if (index == 3) stat->state = field.empty() ? 0 : field[0];
        if (index == 4) stat->parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
        if (index == 22) {
            stat->startTime = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

// A live child of parent running command, or -1.
pid_t FindChild(pid_t parent, const std::string& command, unsigned long long* startTime) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        ProcessStat stat;
        if (ReadStat(pid, &stat) && stat.parent == parent && stat.command == command && stat.state != 'Z') {
            found = pid;
            *startTime = stat.startTime;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The library this process's jack_client_open comes from.
std::string LoadedJackLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

constexpr const char* kPipeWireFolderPrefix = "/tmp/kvtest-pw-";

// Folders of test processes that died before they could remove theirs
// (their servers ended with them).
void RemoveAbandonedPipeWireFolders() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored)) {
        const std::string path = entry.path().string();
        if (path.rfind(kPipeWireFolderPrefix, 0) != 0) continue;
        const long pid = std::strtol(path.c_str() + std::strlen(kPipeWireFolderPrefix), nullptr, 10);
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace

JackServer::Backend JackServer::SelectedBackend() {
    const char* value = std::getenv("KV_JACK_BACKEND");
    return value != nullptr && std::strcmp(value, "pipewire") == 0 ? Backend::PipeWire : Backend::Jackd;
}

const char* JackServer::BackendName() { return SelectedBackend() == Backend::PipeWire ? "PipeWire" : "jackd"; }

bool JackServer::Installed() { return SelectedBackend() == Backend::PipeWire || !JackdPath().empty(); }

bool JackServer::Descendant::Alive() const {
    ProcessStat stat;
    return pid > 0 && ReadStat(pid, &stat) && stat.startTime == startTime && stat.state != 'Z';
}

void JackServer::Descendant::Signal(int signal) const {
    if (Alive()) kill(pid, signal);
}

void JackServer::Descendant::End(int signal, int graceMs) {
    if (pid <= 0) return;
    Signal(signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    bool killed = signal == SIGKILL;
    while (Alive()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (killed) break;
            Signal(SIGKILL);
            killed = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

JackServer::JackServer() : JackServer(Options{}) {}

JackServer::JackServer(Options options) : m_options(options) {}

JackServer::~JackServer() { Stop(); }

std::string JackServer::ProgramPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin:/usr/local/bin";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool JackServer::Start(std::string* error) {
    if (Running()) return true;
    m_backend = SelectedBackend();
    if (const char* value = std::getenv("KV_JACK_BACKEND");
        value != nullptr && *value != 0 && std::strcmp(value, "pipewire") != 0 && std::strcmp(value, "jackd") != 0) {
        if (error) *error = std::string("KV_JACK_BACKEND is \"") + value + "\"; use jackd or pipewire";
        return false;
    }
    if (m_backend == Backend::PipeWire) return StartPipeWire(error);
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

    SetEnvironment("JACK_DEFAULT_SERVER", m_name);
    SetEnvironment("JACK_NO_START_SERVER", "1");
    ReclaimBrokenMetadata();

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
    if (m_backend == Backend::PipeWire) {
        // The folder (configuration, runtime, log) and the environment stay
        // for the next start.
        StopPipeWire(false);
        m_killed = false;
        return;
    }
    if (m_pid > 0 && Reap(SIGTERM, 5000)) m_killed = true;
    if (m_killed) ReclaimName();
    m_killed = false;
    if (!m_logPath.empty()) {
        unlink(m_logPath.c_str());
        m_logPath.clear();
    }
}

bool JackServer::StartAgain(std::string* error) {
    if (m_backend == Backend::PipeWire) {
        if (Running()) return true;
        if (m_folder.empty()) {
            if (error) *error = "the PipeWire server was never started";
            return false;
        }
        // The same daemon in the same folder, so the same remote name.
        if (LaunchPipeWire(error) && WaitUntilReady(error) && StartSessionManager(error)) return true;
        StopPipeWire(false);
        return false;
    }
    // The environment still names this server, and what it named before is
    // still saved for Stop to restore.
    m_reuseName = m_name;
    const bool started = Start(error);
    m_reuseName.clear();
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
    std::vector<std::string> args = {jackd, "--no-realtime", "--name", m_name};
    // Or asynchronous, as jackd runs by default, with its default timeout.
    if (m_options.sync) args.insert(args.end(), {"--sync", "--timeout", "10000"});
    args.push_back("-d");
    if (m_options.driver.empty())
        args.insert(args.end(), {"dummy", "-r", rate, "-p", period, "-w", wait, "-C", "0", "-P", "0"});
    else
        args.insert(args.end(), m_options.driver.begin(), m_options.driver.end());
    return Spawn(std::move(args), nullptr, &m_pid, error);
}

bool JackServer::Spawn(std::vector<std::string> args, const std::vector<std::string>* environment, pid_t* started,
                       std::string* error) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environment ? *environment : std::vector<std::string>{};
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int logFd = open(m_logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (started == &m_pid ? O_TRUNC : 0));
    if (logFd < 0) {
        if (error) *error = std::string("cannot open the server's log file: ") + std::strerror(errno);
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
        if (environment)
            execve(argv[0], argv.data(), envp.data());
        else
            execv(argv[0], argv.data());
        _exit(127);
    }
    close(logFd);
    *started = pid;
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
            if (error) *error = std::string(BackendName()) + " exited while starting; its output:\n" + Log();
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
    if (!ready && m_pid > 0 && error)
        *error = std::string(BackendName()) + " did not accept clients within 20 s; its output:\n" + Log();
    return ready;
}

void JackServer::Stop() {
    if (m_backend == Backend::PipeWire) {
        StopPipeWire(false);
        m_killed = false;
        RestoreEnvironment();
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
        m_logPath.clear();
        return;
    }
    if (m_pid > 0 && Reap(SIGTERM, 5000)) m_killed = true;
    // The net driver leaves its entry in JACK's registry even when it ends
    // on SIGTERM.
    if (m_killed || (!m_name.empty() && !m_options.driver.empty())) ReclaimName();
    m_killed = false;
    RestoreEnvironment();
    if (!m_logPath.empty()) {
        unlink(m_logPath.c_str());
        m_logPath.clear();
    }
}

void JackServer::Kill() {
    if (m_backend == Backend::PipeWire) {
        if (m_pid > 0) StopPipeWire(true);
        return;
    }
    if (m_pid > 0) {
        Reap(SIGKILL, 0);
        m_killed = true;
    }
}

bool JackServer::StartPipeWire(std::string* error) {
    std::string missing;
    for (const auto& [program, package] : {std::pair{"pipewire", "pipewire"}, std::pair{"wireplumber", "wireplumber"},
                                           std::pair{"dbus-run-session", "dbus-bin"}, std::pair{"setpriv", "util-linux"}})
        if (ProgramPath(program).empty()) missing += std::string(" ") + program + " (Debian package " + package + ")";
    if (!missing.empty()) {
        if (error) *error = "the PipeWire test server needs:" + missing;
        return false;
    }
    const std::string library = LoadedJackLibrary();
    if (library.find("pipewire") == std::string::npos) {
        if (error)
            *error = "this process uses " + (library.empty() ? std::string("an unknown libjack") : library) +
                     ", not PipeWire's; run it under pw-jack (LD_LIBRARY_PATH=/usr/lib/<arch>/pipewire-0.3/jack)";
        return false;
    }
    static std::once_flag abandoned;
    std::call_once(abandoned, &RemoveAbandonedPipeWireFolders);
    m_name = "kvtest-" + std::to_string(getpid()) + "-" + std::to_string(g_serial.fetch_add(1));
    if (!PreparePipeWireFolder(error)) {
        Stop();
        return false;
    }
    SetEnvironment("JACK_DEFAULT_SERVER", m_name);
    SetEnvironment("JACK_NO_START_SERVER", "1");
    SetEnvironment("PIPEWIRE_RUNTIME_DIR", m_folder + "/run");
    SetEnvironment("PIPEWIRE_REMOTE", m_name);
    if (LaunchPipeWire(error) && WaitUntilReady(error) && StartSessionManager(error)) return true;
    Stop();
    return false;
}

bool JackServer::PreparePipeWireFolder(std::string* error) {
    std::string pattern = kPipeWireFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        if (error) *error = std::string("cannot create the PipeWire folder: ") + std::strerror(errno);
        return false;
    }
    m_folder = pattern;
    m_logPath = m_folder + "/log";
    std::error_code failed;
    for (const char* sub : {"/run", "/state", "/config/wireplumber/main.lua.d", "/config/wireplumber/bluetooth.lua.d"})
        std::filesystem::create_directories(m_folder + sub, failed);
    chmod((m_folder + "/run").c_str(), 0700);

    const std::string rate = std::to_string(m_options.rate);
    const std::string quantum = std::to_string(m_options.period);
    // Only what JACK clients need, and the dummy driver: no devices. The
    // quantum is fixed, as a jackd period is. Real-time scheduling for the
    // daemon's data thread, as a desktop's PipeWire has (its JACK clients
    // take it already): without it the driver runs late on a loaded machine
    // and about one cycle in a hundred loses the messages between clients,
    // since the graph never waits for a late one. Where it is not allowed
    // the daemon runs without it.
    const std::string conf =
        "context.properties = {\n"
        "    core.daemon = true\n"
        "    core.name = " + m_name + "\n"
        "    default.clock.rate = " + rate + "\n"
        "    default.clock.allowed-rates = [ " + rate + " ]\n"
        "    default.clock.quantum = " + quantum + "\n"
        "    default.clock.min-quantum = " + quantum + "\n"
        "    default.clock.max-quantum = " + quantum + "\n"
        "    mem.allow-mlock = false\n"
        "}\n"
        "context.spa-libs = {\n"
        "    audio.convert.* = audioconvert/libspa-audioconvert\n"
        "    support.*       = support/libspa-support\n"
        "}\n"
        "context.modules = [\n"
        "    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 } flags = [ ifexists nofail ] }\n"
        "    { name = libpipewire-module-protocol-native }\n"
        "    { name = libpipewire-module-metadata }\n"
        "    { name = libpipewire-module-spa-device-factory }\n"
        "    { name = libpipewire-module-spa-node-factory }\n"
        "    { name = libpipewire-module-client-node }\n"
        "    { name = libpipewire-module-client-device }\n"
        "    { name = libpipewire-module-access }\n"
        "    { name = libpipewire-module-adapter }\n"
        "    { name = libpipewire-module-link-factory }\n"
        "    { name = libpipewire-module-session-manager }\n"
        "]\n"
        "context.objects = [\n"
        "    { factory = spa-node-factory\n"
        "        args = { factory.name = support.node.driver node.name = Dummy-Driver\n"
        "                 node.group = pipewire.dummy priority.driver = 20000 } }\n"
        "]\n"
        ;
    // The session manager leaves the machine's devices alone: the user's
    // sound cards, cameras and Bluetooth are not the test's.
    const bool written =
        WriteFile(m_folder + "/pipewire.conf", conf) &&
        WriteFile(m_folder + "/config/wireplumber/main.lua.d/60-kvtest.lua",
                  "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n") &&
        WriteFile(m_folder + "/config/wireplumber/bluetooth.lua.d/60-kvtest.lua", "bluez_monitor.enabled = false\n") &&
        WriteFile(m_logPath, "");
    if (failed || !written) {
        if (error) *error = "cannot write the PipeWire folder " + m_folder;
        return false;
    }
    return true;
}

bool JackServer::LaunchPipeWire(std::string* error) {
    std::vector<std::string> environment;
    const std::set<std::string> replaced = {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "XDG_CONFIG_HOME",
                                            "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS", "LD_LIBRARY_PATH"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (replaced.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + m_folder + "/run");
    environment.push_back("PIPEWIRE_RUNTIME_DIR=" + m_folder + "/run");
    environment.push_back("XDG_CONFIG_HOME=" + m_folder + "/config");
    environment.push_back("XDG_STATE_HOME=" + m_folder + "/state");
    // The session manager's way to the daemon.
    environment.push_back("PIPEWIRE_REMOTE=" + m_name);
    // A D-Bus session of its own, as on a desktop, but private; the daemon
    // ends when dbus-run-session does.
    return Spawn({ProgramPath("dbus-run-session"), "--", ProgramPath("setpriv"), "--pdeathsig", "TERM",
                  ProgramPath("pipewire"), "-c", m_folder + "/pipewire.conf"},
                 &environment, &m_pid, error);
}

bool JackServer::StartSessionManager(std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_pipewire.pid <= 0 && std::chrono::steady_clock::now() < deadline) {
        m_pipewire.pid = FindChild(m_pid, "pipewire", &m_pipewire.startTime);
        if (m_pipewire.pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_pipewire.pid <= 0) {
        if (error) *error = "the pipewire process was not found; the output:\n" + Log();
        return false;
    }
    // The session manager joins the daemon's private D-Bus session.
    std::vector<std::string> environment;
    {
        std::ifstream in("/proc/" + std::to_string(m_pipewire.pid) + "/environ", std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0'))
            if (!entry.empty()) environment.push_back(entry);
    }
    const bool hasBus = std::any_of(environment.begin(), environment.end(), [](const std::string& e) {
        return e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
    });
    if (!hasBus) {
        if (error) *error = "the pipewire process has no D-Bus session address";
        return false;
    }
    if (!Spawn({ProgramPath("wireplumber")}, &environment, &m_wireplumber, error)) return false;
    // Ready once it is the daemon's client; it ends at once when it cannot be.
    const std::string command = ProgramPath("pw-cli") + " ls Client 2>/dev/null";
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_wireplumber, &status, WNOHANG) == m_wireplumber) {
            m_wireplumber = -1;
            if (error) *error = "wireplumber ended while starting; the output:\n" + Log();
            return false;
        }
        std::string clients;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) clients.append(buffer, got);
            pclose(pipe);
        }
        if (clients.find("\"WirePlumber\"") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (error) *error = "wireplumber did not reach the daemon within 10 s; the output:\n" + Log();
    return false;
}

void JackServer::StopPipeWire(bool killServer) {
    if (m_pid > 0 && m_pipewire.pid <= 0) m_pipewire.pid = FindChild(m_pid, "pipewire", &m_pipewire.startTime);
    if (killServer) {
        m_pipewire.End(SIGKILL, 0);
        m_killed = true;
    }
    if (m_wireplumber > 0) ReapChild(m_wireplumber, SIGTERM, 3000);
    m_wireplumber = -1;
    m_pipewire.End(SIGTERM, 5000);
    // dbus-run-session ends its bus and itself once pipewire has ended.
    if (m_pid > 0) ReapChild(m_pid, 0, 5000);
    m_pid = -1;
    m_pipewire = {};
}

void JackServer::SetEnvironment(const char* name, const std::string& value) {
    const char* previous = std::getenv(name);
    m_savedEnvironment.push_back({name, value, previous ? std::optional<std::string>(previous) : std::nullopt});
    setenv(name, value.c_str(), 1);
}

bool JackServer::Reap(int signal, int graceMs) {
    const bool killed = ReapChild(m_pid, signal, graceMs);
    m_pid = -1;
    return killed;
}

bool JackServer::ReapChild(pid_t pid, int signal, int graceMs) {
    bool killed = signal == SIGKILL;
    if (signal != 0) kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return killed;
}

void JackServer::ReclaimName() {
    // A killed server keeps its entry in JACK's per-user registry, which has
    // room for only a few servers. A server started under the same name takes
    // the entry over and frees it when it stops cleanly.
    std::string ignored;
    const std::vector<std::string> driver = std::move(m_options.driver);
    m_options.driver.clear();  // the dummy driver starts without anything else
    if (!m_logPath.empty() && Launch(&ignored)) {
        WaitUntilReady(&ignored);
        if (m_pid > 0) Reap(SIGTERM, 5000);
    }
    m_options.driver = driver;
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
    // Latest first; a variable someone changed since is theirs now.
    for (auto it = m_savedEnvironment.rbegin(); it != m_savedEnvironment.rend(); ++it) {
        const char* current = std::getenv(it->name.c_str());
        if (current == nullptr || it->ours != current) continue;
        if (it->previous)
            setenv(it->name.c_str(), it->previous->c_str(), 1);
        else
            unsetenv(it->name.c_str());
    }
    m_savedEnvironment.clear();
}

void JackServer::ReclaimBrokenMetadata() {
    // jackd keeps port metadata in a Berkeley DB shared by every server and
    // client of the user, and a server deletes it as it exits. Where test
    // processes cannot have a /dev/shm of their own (PrivateShm.cpp), one
    // test's server ending can leave a region file of no length under
    // another's clients, and every client that opens JACK afterwards dies of
    // SIGBUS reading it. A region file that stays empty for seconds is such
    // a wreck: the database goes, and the next client makes it anew.
    // PipeWire's JACK library keeps no such database.
    namespace fs = std::filesystem;
    const fs::path db = "/dev/shm/jack_db-" + std::to_string(getuid());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(db, error)) {
        if (entry.path().filename().string().rfind("__db.", 0) != 0) continue;
        std::error_code sizeError;
        std::error_code timeError;
        const auto size = entry.file_size(sizeError);
        const auto written = entry.last_write_time(timeError);
        if (sizeError || timeError || size != 0) continue;
        if (fs::file_time_type::clock::now() - written < std::chrono::seconds(2)) continue;
        fs::remove_all(db, error);
        return;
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
