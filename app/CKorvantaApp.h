// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program: sets up the application, runs the main window until it ends
// and returns the exit code.

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

#include "app/CKorvantaDlg.h"
#include "app/SessionManagerClient.h"

namespace kv {

class CKorvantaApp final : public QApplication {
    Q_OBJECT
public:
    CKorvantaApp(int& argc, char** argv);

    // False when no windowing system is there: no display named, or a local
    // X display whose server does not answer. A platform that needs no
    // display server (offscreen) always has one. Checked before the
    // application object exists. The -platform and -display options, when
    // given, count before the environment, as they do for Qt.
    static bool HasDisplay(const std::string& platformOption = {}, const std::string& displayOption = {});

    // Shows the main window and runs until it has ended and saved. With a
    // session manager's url (NSM_URL) the window waits for its open, starts
    // hidden unless the session saved it shown, and the manager shows,
    // hides, saves and ends it; without one, or when it does not answer,
    // the program runs as usual.
    int InitInstance(CKorvantaDlg::Options options = {}, const std::string& sessionManagerUrl = {},
                     const std::string& executableName = {});

private:
    // start: builds the main window with the options it is given.
    void ServeSessionManager(SessionManagerClient& manager, CKorvantaDlg::Options options,
                             std::unique_ptr<CKorvantaDlg>& dlg,
                             const std::function<void(CKorvantaDlg::Options)>& start);
};

}  // namespace kv
