#include <cstdio>

#include "app/CKorvantaApp.h"

int main(int argc, char** argv) {
    if (!kv::CKorvantaApp::HasDisplay()) {
        std::fputs("korvanta: no display found; run it under a virtual display: xvfb-run -a korvanta (in the source tree: xvfb-run -a bash scripts/run.sh)\n",
                   stderr);
        return 1;
    }
    kv::CKorvantaApp app(argc, argv);
    return app.InitInstance();
}
