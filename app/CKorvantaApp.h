#pragma once
// The program: sets up the application, runs the main window until it ends
// and returns the exit code.

#include <QApplication>

namespace kv {

class CKorvantaApp final : public QApplication {
    Q_OBJECT
public:
    CKorvantaApp(int& argc, char** argv);

    // True when a windowing system can be reached, or a platform was chosen
    // explicitly. Checked before the application object exists.
    static bool HasDisplay();

    // Shows the main window and runs until it has ended and saved.
    int InitInstance();
};

}  // namespace kv
