// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "desktop/MessageBox.h"

namespace kv::test {

std::vector<std::string>& CapturedBoxes::Texts() {
    static std::vector<std::string> texts;
    return texts;
}

namespace {

void Capture(const std::string& text, BoxModality) { CapturedBoxes::Texts().push_back(text); }

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never start a JACK server by accident, never reach the user's one.
        qputenv("JACK_NO_START_SERVER", "1");
        static int argc = 1;
        static char name[] = "korvanta-tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        SetMessageBoxHandler(&Capture);
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        m_app.reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
}  // namespace kv::test
