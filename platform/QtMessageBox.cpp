#include "platform/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/MessageBox.h"

namespace kv {

namespace {
void ShowWithQt(const std::string& text, BoxModality modality) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("korvanta"), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    if (modality == BoxModality::System) {
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    box.exec();
}
}  // namespace

void InstallQtMessageBoxHandler() { SetMessageBoxHandler(&ShowWithQt); }

}  // namespace kv
