#include <cstdio>
#include <memory>
#include <utility>

#include "app/CKorvantaApp.h"
#include "app/CommandLine.h"
#include "app/RoutingCore.h"

int main(int argc, char** argv) {
    // Before any window, MIDI client or settings file.
    const kv::CommandLine options = kv::ReadCommandLine(argc, argv);
    if (options.exitCode) return *options.exitCode;
    if (!kv::CKorvantaApp::HasDisplay(options.platform, options.display)) {
        std::fputs("korvanta: no display found; run it under a virtual display: xvfb-run -a korvanta (in the source tree: xvfb-run -a bash scripts/run.sh)\n",
                   stderr);
        return 1;
    }
    // The MIDI side opens while the toolkit connects to the display.
    kv::CKorvantaDlg::Options window;
    window.core = std::make_shared<kv::RoutingCore>(window.midiClientName);
    kv::CKorvantaApp app(argc, argv);
    return app.InitInstance(std::move(window));
}
