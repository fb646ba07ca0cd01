// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's side of a session manager that speaks NSM (OSC over UDP,
// NSM_URL): announces the program, then turns the manager's open, save and
// optional-GUI requests into calls on the user-interface thread (a socket
// notifier on liblo's socket) and answers each one. Only datagrams from the
// manager are taken: from its port, at any address of this machine when the
// url names this machine, else at the address that answered the announce;
// everything else is dropped unread.
// QtCore only, so that the headless runner has it too.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace kv {

class SessionManagerClient final : public QObject {
    Q_OBJECT
public:
    struct Announcement {
        // The name the program would give its JACK client.
        std::string applicationName;
        // ":optional-gui:" or empty.
        std::string capabilities;
        // argv[0] as launched.
        std::string executableName;
    };

    struct Open {
        // Where the program keeps its files for this session: a folder of its own.
        std::string path;
        std::string displayName;
        // The name for the JACK (and ALSA) client.
        std::string clientId;
    };

    // What an open or a save came to, as the manager is told.
    struct Outcome {
        bool ok = true;
        int errorCode = 0;  // the protocol's codes, e.g. kErrorCreateFailed
        std::string message;
    };
    static constexpr int kErrorGeneral = -1;
    static constexpr int kErrorNoSessionOpen = -6;
    static constexpr int kErrorBadProject = -9;
    static constexpr int kErrorCreateFailed = -10;

    struct Handlers {
        std::function<Outcome(const Open&)> open;
        std::function<Outcome()> save;
        // true: show the window, false: hide it.
        std::function<void(bool)> showGui;
    };

    // How long the announce waits for the manager's answer before the
    // program goes on without it.
    static constexpr std::chrono::milliseconds kAnnounceWait{3000};

    // Announces the program to the manager at url and waits up to `wait` for
    // its answer. Nothing (with one line on stderr) when the url is bad, the
    // manager does not answer in time or refuses: the program then runs
    // without session management.
    static std::unique_ptr<SessionManagerClient> Connect(const std::string& url, const Announcement& announcement,
                                                         std::chrono::milliseconds wait = kAnnounceWait);
    ~SessionManagerClient() override;

    // Starts taking the manager's requests in the event loop; those that came
    // with the announce's answer are taken first, from the event loop too.
    void Serve(Handlers handlers);

    // Tells the manager whether the window is shown now.
    void ReportGuiShown(bool shown);

    const std::string& ManagerName() const { return m_managerName; }
    bool IsOpen() const { return m_opened; }

private:
    struct Impl;

    explicit SessionManagerClient(std::unique_ptr<Impl> impl);
    void HandlePending();
    void Reply(const std::string& request, const Outcome& outcome);

    std::unique_ptr<Impl> m_impl;
    Handlers m_handlers;
    QSocketNotifier* m_notifier = nullptr;
    std::string m_managerName;
    bool m_opened = false;
};

}  // namespace kv
