// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>

#include "app/CKorvantaApp.h"
#include "app/HeadlessRunner.h"
#include "app/PortListing.h"
#include "app/ProcessStart.h"
#include "app/ProgramTranslation.h"
#include "app/UiLanguage.h"
#include "app/CommandLine.h"
#include "app/RoutingCore.h"

int main(int argc, char** argv) {
    // Before any window, MIDI client or settings file.
    kv::PrepareProcess();
    kv::CommandLine options = kv::ReadCommandLine(argc, argv);
    if (options.exitCode) return *options.exitCode;
    if (options.listPorts) return kv::ListPorts();
    // What the command line chose, for the window and the headless run alike.
    const auto chosen = [&options](kv::RoutingSession::Options& session) {
        session.inPort = options.inPort;
        session.outPort = options.outPort;
        session.table = std::move(options.table);
    };
    // Under a session manager the MIDI clients wait for its open, which
    // names them.
    const char* sessionManagerUrl = std::getenv("NSM_URL");
    const bool managed = sessionManagerUrl != nullptr && sessionManagerUrl[0] != '\0';
    if (options.headless) {
        // QtCore only: no platform plugin, no display.
        int coreArgc = 1;
        QCoreApplication app(coreArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        // Its stderr lines speak the window's language.
        kv::ProgramTranslation::Install(app, kv::UiLanguageFromEnvironment());
        kv::HeadlessRunner::Options headless;
        chosen(headless.session);
        headless.printTo = options.print ? kv::StandardOutput() : -1;
        if (managed) {
            headless.sessionManagerUrl = sessionManagerUrl;
            headless.executableName = argv[0];
        } else {
            headless.session.core = std::make_shared<kv::RoutingCore>(headless.session.midiClientName);
        }
        kv::HeadlessRunner runner(std::move(headless));
        return runner.Exec();
    }
    if (!kv::CKorvantaApp::HasDisplay(options.platform, options.display)) {
        std::fputs("korvanta: no display found; run it under a virtual display: xvfb-run -a korvanta (in the source tree: xvfb-run -a bash scripts/run.sh)\n",
                   stderr);
        return 1;
    }
    // Qt keeps both for the application's lifetime.
    std::vector<char*> qtArgv;
    for (std::string& argument : options.qtArguments) qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    kv::CKorvantaApp app(qtArgc, qtArgv.data());
    // The MIDI side opens while the window is built, but only once the
    // toolkit has its display connection: starts with a JACK server running
    // were seen to lose that connection while both were made at once.
    kv::CKorvantaDlg::Options window;
    chosen(window);
    if (managed) return app.InitInstance(std::move(window), sessionManagerUrl, argv[0]);
    window.core = std::make_shared<kv::RoutingCore>(window.midiClientName);
    return app.InitInstance(std::move(window));
}
