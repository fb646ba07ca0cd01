// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SessionManagerClient.h"

// Session managers of this kind run on Linux only: on Windows the program
// always runs on its own.

namespace kv {

struct SessionManagerClient::Impl {};

SessionManagerClient::SessionManagerClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SessionManagerClient::~SessionManagerClient() = default;

std::unique_ptr<SessionManagerClient> SessionManagerClient::Connect(const std::string&, const Announcement&,
                                                                   std::chrono::milliseconds) {
    return nullptr;
}

void SessionManagerClient::Serve(Handlers handlers) { m_handlers = std::move(handlers); }

void SessionManagerClient::HandlePending() {}

void SessionManagerClient::Reply(const std::string&, const Outcome&) {}

void SessionManagerClient::ReportGuiShown(bool) {}

}  // namespace kv
