// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SessionManagerClient.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <lo/lo.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace kv {

namespace {

using Argument = std::variant<int32_t, std::string>;

struct Message {
    std::string path;
    std::vector<Argument> arguments;
    // The numeric address it came from.
    std::string sender;

    bool Is(const char* name, const char* types) const {
        if (path != name || arguments.size() != std::strlen(types)) return false;
        for (size_t i = 0; i < arguments.size(); ++i)
            if ((types[i] == 'i') != std::holds_alternative<int32_t>(arguments[i])) return false;
        return true;
    }
    const std::string& Text(size_t i) const { return std::get<std::string>(arguments[i]); }
    int32_t Number(size_t i) const { return std::get<int32_t>(arguments[i]); }
};

// A manager sends a handful of requests at a time; anything past this while
// nothing is taken is dropped rather than kept.
constexpr size_t kMaxPending = 64;

void Warn(const std::string& text) { std::fprintf(stderr, "korvanta: session manager: %s\n", text.c_str()); }

// "::ffff:127.0.0.1" and "127.0.0.1" are one sender.
std::string PlainHost(std::string host) {
    if (host.rfind("::ffff:", 0) == 0 && host.find('.') != std::string::npos) host.erase(0, 7);
    return host;
}

// The numeric addresses a host name stands for.
std::set<std::string> NumericHosts(const char* host) {
    std::set<std::string> result;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return result;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            result.insert(PlainHost(text));
    }
    ::freeaddrinfo(found);
    return result;
}

// Whether a numeric address is one of this machine's: any loopback address
// (a stock Debian or Ubuntu /etc/hosts gives the host name 127.0.1.1, while
// replies to it come from 127.0.0.1) or the address of one of its interfaces.
bool IsLocalAddress(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
    if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
    if (!isV4) {
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    }
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return false;
    bool local = false;
    for (const ifaddrs* i = interfaces; i != nullptr && !local; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        if (isV4 && i->ifa_addr->sa_family == AF_INET)
            local = std::memcmp(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, &v4, sizeof v4) == 0;
        else if (!isV4 && i->ifa_addr->sa_family == AF_INET6)
            local = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
    }
    ::freeifaddrs(interfaces);
    return local;
}

void QuietLiblo(int, const char*, const char*) {}

}  // namespace

struct SessionManagerClient::Impl {
    lo_server server = nullptr;
    lo_address manager = nullptr;
    // Where the manager's datagrams may come from: by its port from any
    // address of this machine when the url names this machine (the manager's
    // socket answers from whichever address the system picks), else from the
    // addresses the url's host stands for until one answers the announce,
    // and from then on only from that one.
    std::set<std::string> managerHosts;
    bool managerIsLocal = false;
    std::string managerPort;
    std::deque<Message> pending;
    bool handling = false;

    ~Impl() {
        if (server != nullptr) lo_server_free(server);
        if (manager != nullptr) lo_address_free(manager);
    }

    bool FromManager(lo_message message) const {
        const lo_address source = lo_message_get_source(message);
        if (source == nullptr) return false;
        const char* host = lo_address_get_hostname(source);
        const char* port = lo_address_get_port(source);
        if (host == nullptr || port == nullptr || managerPort != port) return false;
        const std::string plain = PlainHost(host);
        return managerIsLocal ? IsLocalAddress(plain) : managerHosts.count(plain) != 0;
    }

    // The sender of the message being taken, for the announce's answer.
    static std::string SenderOf(lo_message message) {
        const lo_address source = lo_message_get_source(message);
        const char* host = source != nullptr ? lo_address_get_hostname(source) : nullptr;
        return host != nullptr ? PlainHost(host) : std::string();
    }

    static int OnMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message message,
                         void* context) {
        auto* self = static_cast<Impl*>(context);
        if (!self->FromManager(message) || self->pending.size() >= kMaxPending) return 0;
        Message taken{path, {}, SenderOf(message)};
        for (int i = 0; i < argc; ++i) {
            switch (types[i]) {
                case LO_INT32: taken.arguments.emplace_back(argv[i]->i); break;
                case LO_STRING:
                case LO_SYMBOL: taken.arguments.emplace_back(std::string(&argv[i]->s)); break;
                default: return 0;  // no request of the protocol carries anything else
            }
        }
        self->pending.push_back(std::move(taken));
        return 0;
    }

    // What the socket holds now, waiting up to timeoutMs for the first datagram.
    void Receive(int timeoutMs) {
        while (lo_server_recv_noblock(server, timeoutMs) > 0) timeoutMs = 0;
    }

    bool Send(const char* path, const std::vector<Argument>& arguments) {
        lo_message message = lo_message_new();
        for (const Argument& argument : arguments) {
            if (const auto* number = std::get_if<int32_t>(&argument))
                lo_message_add_int32(message, *number);
            else
                lo_message_add_string(message, std::get<std::string>(argument).c_str());
        }
        // From the server's own socket: the manager tells its clients apart by it.
        const int sent = lo_send_message_from(manager, server, path, message);
        lo_message_free(message);
        return sent >= 0;
    }
};

std::unique_ptr<SessionManagerClient> SessionManagerClient::Connect(const std::string& url,
                                                                    const Announcement& announcement,
                                                                    std::chrono::milliseconds wait) {
    auto impl = std::make_unique<Impl>();
    // liblo prints its own complaint about other schemes; ours says what to do.
    if (url.rfind("osc.udp://", 0) == 0) impl->manager = lo_address_new_from_url(url.c_str());
    const char* host = impl->manager != nullptr ? lo_address_get_hostname(impl->manager) : nullptr;
    const char* port = impl->manager != nullptr ? lo_address_get_port(impl->manager) : nullptr;
    if (impl->manager == nullptr || lo_address_get_protocol(impl->manager) != LO_UDP || host == nullptr ||
        host[0] == '\0' || port == nullptr || port[0] == '\0') {
        Warn("NSM_URL \"" + url + "\" is not an OSC UDP address (osc.udp://host:port/); running without session management");
        return nullptr;
    }
    impl->managerHosts = NumericHosts(host);
    impl->managerPort = port;
    for (const std::string& address : impl->managerHosts) impl->managerIsLocal = impl->managerIsLocal || IsLocalAddress(address);
    if (impl->managerHosts.empty()) {
        Warn("cannot find the host of NSM_URL \"" + url + "\"; running without session management");
        return nullptr;
    }
    impl->server = lo_server_new_with_proto(nullptr, LO_UDP, &QuietLiblo);
    if (impl->server == nullptr) {
        Warn("cannot open a UDP socket; running without session management");
        return nullptr;
    }
    lo_server_add_method(impl->server, nullptr, nullptr, &Impl::OnMessage, impl.get());

    const std::vector<Argument> announce = {announcement.applicationName, announcement.capabilities,
                                            announcement.executableName, int32_t{1}, int32_t{1},
                                            static_cast<int32_t>(::getpid())};
    if (!impl->Send("/nsm/server/announce", announce)) {
        Warn("cannot reach " + url + "; running without session management");
        return nullptr;
    }
    // The answer is taken from among whatever else comes meanwhile (the open
    // follows it at once), which stays queued for Serve.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        for (auto it = impl->pending.begin(); it != impl->pending.end(); ++it) {
            const Message& message = *it;
            if (message.arguments.empty() || !std::holds_alternative<std::string>(message.arguments[0]) ||
                message.Text(0) != "/nsm/server/announce")
                continue;
            if (message.path == "/error") {
                const bool described = message.Is("/error", "sis");
                Warn("the manager at " + url + " refused the announce" +
                     (described ? " (" + std::to_string(message.Number(1)) + ": " + message.Text(2) + ")" : std::string()) +
                     "; running without session management");
                return nullptr;
            }
            if (message.path == "/reply") {
                std::string managerName = message.arguments.size() > 2 &&
                                                  std::holds_alternative<std::string>(message.arguments[2])
                                              ? message.Text(2)
                                              : std::string();
                if (!impl->managerIsLocal) impl->managerHosts = {it->sender};
                impl->pending.erase(it);
                std::unique_ptr<SessionManagerClient> client(new SessionManagerClient(std::move(impl)));
                client->m_managerName = std::move(managerName);
                return client;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        impl->Receive(static_cast<int>(left.count()));
    }
    Warn("no answer from " + url + " within " + std::to_string(wait.count()) +
         " ms; running without session management");
    return nullptr;
}

SessionManagerClient::SessionManagerClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SessionManagerClient::~SessionManagerClient() = default;

void SessionManagerClient::Serve(Handlers handlers) {
    m_handlers = std::move(handlers);
    if (m_notifier == nullptr) {
        m_notifier = new QSocketNotifier(lo_server_get_socket_fd(m_impl->server), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SessionManagerClient::HandlePending);
    }
    QTimer::singleShot(0, this, &SessionManagerClient::HandlePending);
}

void SessionManagerClient::HandlePending() {
    m_impl->Receive(0);
    // A request that comes while one is handled (a box's own event loop)
    // waits for it: a save never runs in the middle of an open.
    if (m_impl->handling) return;
    m_impl->handling = true;
    while (!m_impl->pending.empty()) {
        const Message message = std::move(m_impl->pending.front());
        m_impl->pending.pop_front();
        if (message.path == "/nsm/client/open") {
            Outcome outcome;
            if (!message.Is("/nsm/client/open", "sss"))
                outcome = {false, kErrorGeneral, "open needs a path, a display name and a client id"};
            else if (m_opened)
                outcome = {false, kErrorGeneral, "a session is open already; this client cannot switch to another"};
            else if (message.Text(0).empty() || message.Text(2).empty())
                outcome = {false, kErrorBadProject, "the path and the client id must not be empty"};
            else if (m_handlers.open)
                outcome = m_handlers.open(Open{message.Text(0), message.Text(1), message.Text(2)});
            else
                outcome = {false, kErrorGeneral, "not ready to open"};
            if (outcome.ok) m_opened = true;
            Reply("/nsm/client/open", outcome);
        } else if (message.path == "/nsm/client/save") {
            Outcome outcome;
            if (!m_opened || !m_handlers.save)
                outcome = {false, kErrorNoSessionOpen, "no session is open"};
            else
                outcome = m_handlers.save();
            Reply("/nsm/client/save", outcome);
        } else if (message.path == "/nsm/client/show_optional_gui" || message.path == "/nsm/client/hide_optional_gui") {
            if (m_handlers.showGui) m_handlers.showGui(message.path == "/nsm/client/show_optional_gui");
        }
        // Anything else (session_is_loaded, answers to our own messages) needs nothing.
        m_impl->Receive(0);
    }
    m_impl->handling = false;
}

void SessionManagerClient::Reply(const std::string& request, const Outcome& outcome) {
    if (outcome.ok)
        m_impl->Send("/reply", {request, outcome.message.empty() ? std::string("OK") : outcome.message});
    else
        m_impl->Send("/error", {request, int32_t{outcome.errorCode}, outcome.message});
}

void SessionManagerClient::ReportGuiShown(bool shown) {
    m_impl->Send(shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", {});
}

}  // namespace kv
