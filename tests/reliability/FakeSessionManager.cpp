// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSessionManager.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kv::test {

namespace {

void PutPadded(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
}

// A string at *at, which moves past its padding; false when it runs off the end.
bool GetPadded(const uint8_t* bytes, size_t size, size_t* at, std::string* text) {
    if (*at >= size) return false;
    const void* end = std::memchr(bytes + *at, 0, size - *at);
    if (end == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (bytes + *at));
    text->assign(reinterpret_cast<const char*>(bytes + *at), length);
    *at += (length + 4) & ~size_t{3};
    return *at <= size;
}

}  // namespace

std::string OscMessage::Text(size_t i) const {
    if (i >= arguments.size()) return {};
    const auto* text = std::get_if<std::string>(&arguments[i]);
    return text != nullptr ? *text : std::string();
}

int32_t OscMessage::Number(size_t i) const {
    if (i >= arguments.size()) return 0;
    const auto* number = std::get_if<int32_t>(&arguments[i]);
    return number != nullptr ? *number : 0;
}

std::string OscMessage::Describe() const {
    std::string text = path;
    for (const OscArgument& argument : arguments) {
        text += ' ';
        if (const auto* number = std::get_if<int32_t>(&argument))
            text += std::to_string(*number);
        else
            text += '"' + std::get<std::string>(argument) + '"';
    }
    return text;
}

std::vector<uint8_t> EncodeOsc(const std::string& path, const std::vector<OscArgument>& arguments) {
    std::vector<uint8_t> out;
    PutPadded(out, path);
    std::string types = ",";
    for (const OscArgument& argument : arguments) types += std::holds_alternative<int32_t>(argument) ? 'i' : 's';
    PutPadded(out, types);
    for (const OscArgument& argument : arguments) {
        if (const auto* number = std::get_if<int32_t>(&argument)) {
            const uint32_t big = htonl(static_cast<uint32_t>(*number));
            const auto* raw = reinterpret_cast<const uint8_t*>(&big);
            out.insert(out.end(), raw, raw + 4);
        } else {
            PutPadded(out, std::get<std::string>(argument));
        }
    }
    return out;
}

std::optional<OscMessage> DecodeOsc(const uint8_t* bytes, size_t size) {
    OscMessage message;
    size_t at = 0;
    std::string types;
    if (!GetPadded(bytes, size, &at, &message.path) || message.path.empty() || message.path[0] != '/') return {};
    if (at == size) return message;  // no type tag: no arguments
    if (!GetPadded(bytes, size, &at, &types) || types.empty() || types[0] != ',') return {};
    for (size_t i = 1; i < types.size(); ++i) {
        if (types[i] == 'i') {
            if (size - at < 4) return {};
            uint32_t big;
            std::memcpy(&big, bytes + at, 4);
            at += 4;
            message.arguments.emplace_back(static_cast<int32_t>(ntohl(big)));
        } else if (types[i] == 's' || types[i] == 'S') {
            std::string text;
            if (!GetPadded(bytes, size, &at, &text)) return {};
            message.arguments.emplace_back(std::move(text));
        } else {
            return {};
        }
    }
    if (at != size) return {};
    return message;
}

FakeSessionManager::FakeSessionManager(bool anyAddress) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
}

FakeSessionManager::~FakeSessionManager() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string FakeSessionManager::Url() const { return "osc.udp://127.0.0.1:" + std::to_string(m_port) + "/"; }

bool FakeSessionManager::ReadOne(std::chrono::milliseconds timeout) {
    pollfd watched{m_fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return false;
    uint8_t bytes[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return false;
    std::optional<OscMessage> message = DecodeOsc(bytes, static_cast<size_t>(n));
    // Something that is not a message shows as such in the failure output.
    if (!message) message = OscMessage{"(not an OSC message)", {}, {}};
    message->from = from;
    m_backlog.push_back(std::move(*message));
    return true;
}

std::optional<OscMessage> FakeSessionManager::TakeFirst(const std::function<bool(const OscMessage&)>& wanted,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto it = m_backlog.begin(); it != m_backlog.end(); ++it) {
            if (!wanted(*it)) continue;
            OscMessage found = std::move(*it);
            m_backlog.erase(it);
            return found;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        ReadOne(left);
    }
}

std::optional<OscMessage> FakeSessionManager::WaitFor(const std::string& path, std::chrono::milliseconds timeout) {
    return TakeFirst([&path](const OscMessage& m) { return m.path == path; }, timeout);
}

std::optional<OscMessage> FakeSessionManager::WaitForAnswer(const std::string& request,
                                                            std::chrono::milliseconds timeout) {
    return TakeFirst(
        [&request](const OscMessage& m) { return (m.path == "/reply" || m.path == "/error") && m.Text(0) == request; },
        timeout);
}

std::vector<OscMessage> FakeSessionManager::Collect(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        ReadOne(left);
    }
    std::vector<OscMessage> all(m_backlog.begin(), m_backlog.end());
    m_backlog.clear();
    return all;
}

void FakeSessionManager::SendTo(const sockaddr_in& to, const std::string& path, const std::vector<OscArgument>& arguments) {
    const std::vector<uint8_t> bytes = EncodeOsc(path, arguments);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FakeSessionManager::SendToClient(const std::string& path, const std::vector<OscArgument>& arguments) {
    SendTo(m_client, path, arguments);
}

}  // namespace kv::test
