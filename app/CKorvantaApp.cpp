// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CKorvantaApp.h"


#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QTimer>

#include "app/AppIcon.h"
#include "app/CKorvantaDlg.h"
#include "app/DisplayCheck.h"
#include "app/SessionFolder.h"
#include "app/ShutdownSignals.h"
#include "app/ProgramTranslation.h"
#include "app/UiLanguage.h"
#include "desktop/MessageBox.h"
#include "desktop/QtMessageBox.h"

namespace kv {

namespace {

std::atomic<bool> g_terminating{false};
MessageBoxHandler g_qtBoxes = nullptr;
// The main window while it runs, for the end that comes through exit().
std::atomic<CKorvantaDlg*> g_runningWindow{nullptr};

// Under a session manager the window is optional: the window while it
// runs, and the boxes kept for it while it is hidden or the manager waits
// for the answer to its open.
struct KeptBox {
    std::string text;
    BoxModality modality;
};
CKorvantaDlg* g_optionalWindow = nullptr;
bool g_openUnderWay = false;
std::vector<KeptBox> g_keptBoxes;

void KeepBox(const std::string& text, BoxModality modality) {
    // A problem met again while nobody looks is one box, not a pile of them.
    for (const KeptBox& kept : g_keptBoxes)
        if (kept.text == text) return;
    g_keptBoxes.push_back({text, modality});
}

// The kept boxes, now that the window is shown.
void ShowKeptBoxes() {
    if (g_optionalWindow == nullptr || !g_optionalWindow->isVisible() || g_terminating.load()) return;
    const std::vector<KeptBox> kept = std::move(g_keptBoxes);
    g_keptBoxes.clear();
    for (const KeptBox& box : kept) ShowMessageBox(box.text, box.modality);
}

// After a termination signal nobody is there to press OK: a box would hold
// the shutdown (and the save) forever. The text still reaches whoever reads
// the program's output. Neither is a box shown on its own while the optional
// window is hidden: the manager's log has the text at once, and the window
// shows it when it is shown.
void ShowUnlessTerminating(const std::string& text, BoxModality modality) {
    if (g_terminating.load() || g_qtBoxes == nullptr) {
        PrintMessage(text);
    } else if (g_openUnderWay) {
        KeepBox(text, modality);
    } else if (g_optionalWindow != nullptr && !g_optionalWindow->isVisible()) {
        PrintMessage(text);
        KeepBox(text, modality);
    } else {
        g_qtBoxes(text, modality);
    }
}

// Qt ends the program with exit() when its display goes away (the X server
// ended first): without this the window's shutdown, and with it the save,
// would never run.
void ShutDownOnExit() {
    CKorvantaDlg* window = g_runningWindow.exchange(nullptr);
    if (window == nullptr) return;
    g_terminating.store(true);
    window->ShutDownWithoutDisplay();
}

}  // namespace

CKorvantaApp::CKorvantaApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("korvanta"));
    setApplicationVersion(QStringLiteral(KV_VERSION));
    setDesktopFileName(QStringLiteral("korvanta"));
    setWindowIcon(AppIcon::Icon());
    ProgramTranslation::Install(*this, UiLanguageFromEnvironment());
}

bool CKorvantaApp::HasDisplay(const std::string& platformOption, const std::string& displayOption) {
    return DisplayReachable(platformOption, displayOption);
}

int CKorvantaApp::InitInstance(CKorvantaDlg::Options options, const std::string& sessionManagerUrl,
                               const std::string& executableName) {
    ShutdownSignals termination;
    InstallQtMessageBoxHandler();
    g_qtBoxes = SetMessageBoxHandler(&ShowUnlessTerminating);

    std::unique_ptr<SessionManagerClient> manager;
    if (!sessionManagerUrl.empty())
        manager = SessionManagerClient::Connect(sessionManagerUrl, {"Korvanta", ":optional-gui:", executableName});

    std::unique_ptr<CKorvantaDlg> dlg;
    auto terminate = [&dlg] {
        g_terminating.store(true);
        if (dlg != nullptr) {
            dlg->SetClosingHides(false);
            dlg->reject();
        }
        // Leaves every running loop, a message box's during start-up too.
        QCoreApplication::exit(0);
    };
    connect(&termination, &ShutdownSignals::Requested, this, terminate);

    static const bool shutDownOnExit = std::atexit(&ShutDownOnExit) == 0;
    (void)shutDownOnExit;

    auto start = [&](CKorvantaDlg::Options started) {
        dlg = std::make_unique<CKorvantaDlg>(std::move(started));
        connect(&termination, &ShutdownSignals::PanicRequested, dlg->m_panicAction, &QAction::trigger);
        connect(dlg.get(), &QDialog::finished, this, [] { QCoreApplication::exit(0); });
        g_runningWindow.store(dlg.get());
    };
    if (manager == nullptr) {
        start(std::move(options));
        if (!termination.Received()) {
            dlg->show();
            exec();
        }
    } else {
        ServeSessionManager(*manager, std::move(options), dlg, start);
        // The window is opened or closed by the manager from here on, and
        // hiding the last one must not end the program.
        setQuitOnLastWindowClosed(false);
        // The initial state, before any open: no window yet.
        manager->ReportGuiShown(false);
        if (!termination.Received()) exec();
    }
    // Every way of ending has shut down already; a signal during start-up
    // gets here before the window was shown.
    g_runningWindow.store(nullptr);
    g_optionalWindow = nullptr;
    g_keptBoxes.clear();
    if (dlg != nullptr) {
        dlg->SetClosingHides(false);
        dlg->done(QDialog::Rejected);
    }
    const bool finalSaveFailed = dlg != nullptr && dlg->Session().FinalSaveFailed();
    dlg.reset();
    SetMessageBoxHandler(nullptr);
    return finalSaveFailed ? 1 : 0;
}

void CKorvantaApp::ServeSessionManager(SessionManagerClient& manager, CKorvantaDlg::Options options,
                                       std::unique_ptr<CKorvantaDlg>& dlg,
                                       const std::function<void(CKorvantaDlg::Options)>& start) {
    SessionManagerClient::Handlers handlers;
    handlers.open = [&manager, &dlg, start, options](const SessionManagerClient::Open& open) {
        CKorvantaDlg::Options started = options;
        const SessionManagerClient::Outcome prepared = EnterSession(started, open);
        if (!prepared.ok) return prepared;
        // Start-up's boxes wait until the manager has its answer.
        g_openUnderWay = true;
        start(std::move(started));
        g_optionalWindow = dlg.get();
        const bool shown = LoadWindowShown(open.path);
        if (shown)
            dlg->ShowWindows();
        else
            dlg->HideWindows();
        dlg->SetClosingHides(true);
        connect(dlg.get(), &CKorvantaDlg::HiddenByClosing, &manager, [&manager] { manager.ReportGuiShown(false); });
        // Hidden was told before the open already.
        if (shown) manager.ReportGuiShown(true);
        QTimer::singleShot(0, dlg.get(), [] {
            g_openUnderWay = false;
            if (g_optionalWindow->isVisible()) {
                ShowKeptBoxes();
                return;
            }
            for (const KeptBox& box : g_keptBoxes) PrintMessage(box.text);
        });
        return SessionManagerClient::Outcome{};
    };
    handlers.save = [&dlg] {
        const std::filesystem::path folder = dlg->DataFolder();
        CKorvantaDlg* window = dlg.get();
        return SaveWithoutBoxes(folder, [window, &folder] {
            const bool shown = window->isVisible();
            const bool saved = window->Session().Save();
            const bool optionsSaved = window->SaveMonitorOptions();
            return SaveWindowShown(folder, shown) && saved && optionsSaved;
        });
    };
    handlers.showGui = [&manager, &dlg](bool show) {
        if (dlg != nullptr && show)
            dlg->ShowWindows();
        else if (dlg != nullptr)
            dlg->HideWindows();
        manager.ReportGuiShown(dlg != nullptr && dlg->isVisible());
        // Outside the request: a box's own loop must not hold the manager's next one.
        if (dlg != nullptr && show) QTimer::singleShot(0, dlg.get(), [] { ShowKeptBoxes(); });
    };
    manager.Serve(std::move(handlers));
}

}  // namespace kv
