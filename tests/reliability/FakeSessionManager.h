// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session manager for tests, as the program meets one: a UDP socket on
// 127.0.0.1 (or, as nsmd's, on every address) that speaks OSC with its own small encoder and decoder (int32
// and string arguments, the only kinds the session protocol uses), so the
// program's messages are checked byte for byte against the wire format and
// not against the library the program uses.

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kv::test {

using OscArgument = std::variant<int32_t, std::string>;

struct OscMessage {
    std::string path;
    std::vector<OscArgument> arguments;
    sockaddr_in from{};

    // The argument as a string or number; "" or 0 when it is of another kind or missing.
    std::string Text(size_t i) const;
    int32_t Number(size_t i) const;
    // "path s s i ..." for failure messages.
    std::string Describe() const;
};

std::vector<uint8_t> EncodeOsc(const std::string& path, const std::vector<OscArgument>& arguments);
// Nothing for bytes that are not one such message.
std::optional<OscMessage> DecodeOsc(const uint8_t* bytes, size_t size);

class FakeSessionManager {
public:
    // anyAddress: listens on every address of the machine, as nsmd does, and
    // answers from whichever one the system picks for the client.
    explicit FakeSessionManager(bool anyAddress = false);
    ~FakeSessionManager();
    FakeSessionManager(const FakeSessionManager&) = delete;
    FakeSessionManager& operator=(const FakeSessionManager&) = delete;

    bool Ok() const { return m_fd >= 0; }
    // osc.udp://127.0.0.1:PORT/, for NSM_URL.
    std::string Url() const;
    uint16_t Port() const { return m_port; }

    // The next message with this path (others that come meanwhile are kept
    // for later calls); nothing after the timeout.
    std::optional<OscMessage> WaitFor(const std::string& path,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // A reply or error to the request, whichever comes first.
    std::optional<OscMessage> WaitForAnswer(const std::string& request,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whatever came and was not taken yet, after waiting this long for more.
    std::vector<OscMessage> Collect(std::chrono::milliseconds wait);

    // To the client: the address its announce came from.
    void SendToClient(const std::string& path, const std::vector<OscArgument>& arguments);
    // From this socket to any address.
    void SendTo(const sockaddr_in& to, const std::string& path, const std::vector<OscArgument>& arguments);
    void SetClient(const sockaddr_in& client) { m_client = client; }

    // Reads what comes until timeout, into the backlog; false when nothing came.
    bool ReadOne(std::chrono::milliseconds timeout);

private:
    // The first message of the backlog, or read until timeout, that is wanted.
    std::optional<OscMessage> TakeFirst(const std::function<bool(const OscMessage&)>& wanted,
                                        std::chrono::milliseconds timeout);
    int m_fd = -1;
    uint16_t m_port = 0;
    sockaddr_in m_client{};
    std::deque<OscMessage> m_backlog;
};

}  // namespace kv::test
