// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linking this gives a test program one QApplication for the whole run, on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise, with every
// message box captured instead of shown. JACK clients never start a server.

#include <string>
#include <vector>

namespace kv::test {

// Message boxes shown since the last Clear, in order.
struct CapturedBoxes {
    static std::vector<std::string>& Texts();
    static void Clear() { Texts().clear(); }
};

}  // namespace kv::test
