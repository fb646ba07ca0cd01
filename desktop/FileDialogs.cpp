// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/FileDialogs.h"

#include "desktop/PathText.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <utility>

namespace kv {

namespace {

AskPathFunction g_askSave;
AskPathFunction g_askLoad;
AskPathFunction g_askSaveText;

std::optional<std::filesystem::path> RunDialog(QWidget* parent, QFileDialog::AcceptMode mode,
                                              const QString& filter = QStringLiteral("data files (*.dat)"),
                                              const QString& suffix = QStringLiteral("dat")) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Blocks the windows it came from, not the input simulator.
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return PathFromText(files.first());
}

}  // namespace

std::optional<std::filesystem::path> AskSavePath(QWidget* parent) {
    if (g_askSave) return g_askSave(parent);
    return RunDialog(parent, QFileDialog::AcceptSave);
}

std::optional<std::filesystem::path> AskLoadPath(QWidget* parent) {
    if (g_askLoad) return g_askLoad(parent);
    return RunDialog(parent, QFileDialog::AcceptOpen);
}

std::optional<std::filesystem::path> AskSaveTextPath(QWidget* parent) {
    if (g_askSaveText) return g_askSaveText(parent);
    return RunDialog(parent, QFileDialog::AcceptSave, QStringLiteral("text files (*.txt)"), QStringLiteral("txt"));
}

AskPathFunction SetAskSavePath(AskPathFunction replacement) { return std::exchange(g_askSave, std::move(replacement)); }
AskPathFunction SetAskLoadPath(AskPathFunction replacement) { return std::exchange(g_askLoad, std::move(replacement)); }
AskPathFunction SetAskSaveTextPath(AskPathFunction replacement) {
    return std::exchange(g_askSaveText, std::move(replacement));
}

}  // namespace kv
