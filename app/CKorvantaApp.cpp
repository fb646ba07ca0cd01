#include "app/CKorvantaApp.h"

#include <atomic>
#include <cstdlib>

#include "app/AppIcon.h"
#include "app/CKorvantaDlg.h"
#include "app/ShutdownSignals.h"
#include "platform/MessageBox.h"
#include "platform/QtMessageBox.h"

namespace kv {

namespace {

std::atomic<bool> g_terminating{false};
MessageBoxHandler g_qtBoxes = nullptr;

// After a termination signal nobody is there to press OK: a box would hold
// the shutdown (and the save) forever.
void ShowUnlessTerminating(const std::string& text, BoxModality modality) {
    if (!g_terminating.load() && g_qtBoxes != nullptr) g_qtBoxes(text, modality);
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

CKorvantaApp::CKorvantaApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("korvanta"));
    setApplicationDisplayName(QStringLiteral("Korvanta"));
    setApplicationVersion(QStringLiteral("1.0"));
    setDesktopFileName(QStringLiteral("korvanta"));
    setWindowIcon(AppIcon::Icon());
}

bool CKorvantaApp::HasDisplay() {
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

int CKorvantaApp::InitInstance() {
    ShutdownSignals termination;
    InstallQtMessageBoxHandler();
    g_qtBoxes = SetMessageBoxHandler(&ShowUnlessTerminating);

    CKorvantaDlg* mainDlg = nullptr;
    auto terminate = [&mainDlg] {
        g_terminating.store(true);
        if (mainDlg != nullptr) mainDlg->reject();
        // Leaves every running loop, a message box's during start-up too.
        QCoreApplication::exit(0);
    };
    connect(&termination, &ShutdownSignals::Requested, this, terminate);

    CKorvantaDlg dlg;
    mainDlg = &dlg;
    if (!termination.Received()) {
        connect(&dlg, &QDialog::finished, this, [] { QCoreApplication::exit(0); });
        dlg.show();
        exec();
    }
    // Every way of ending has shut down already; a signal during start-up
    // gets here before the window was shown.
    dlg.done(QDialog::Rejected);
    mainDlg = nullptr;
    SetMessageBoxHandler(nullptr);
    return 0;
}

}  // namespace kv
