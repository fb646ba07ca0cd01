#pragma once
// The program: sets up the application, runs the main window until it ends
// and returns the exit code.

#include <QApplication>
#include <string>

#include "app/CKorvantaDlg.h"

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

    // Shows the main window and runs until it has ended and saved.
    int InitInstance(CKorvantaDlg::Options options = {});
};

}  // namespace kv
