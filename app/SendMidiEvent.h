// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulator's message to the main window: one packed short message,
// posted so that it is sent later on the user-interface thread, in the order
// of the presses.

#include <QEvent>
#include <cstdint>

namespace kv {

// WM_APP + 100, kept so the number matches the message it stands for.
inline constexpr QEvent::Type WM_SENDMIDI = static_cast<QEvent::Type>(0x8064);

class SendMidiEvent final : public QEvent {
public:
    explicit SendMidiEvent(uint32_t msg) : QEvent(WM_SENDMIDI), m_msg(msg) {}
    uint32_t Msg() const { return m_msg; }

private:
    uint32_t m_msg;
};

}  // namespace kv
