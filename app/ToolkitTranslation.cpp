// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ToolkitTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/UiLanguage.h"

namespace kv {

QLocale ToolkitTranslation::ProgramLanguage() {
    return UiLanguageFromEnvironment() == UiLanguage::Japanese ? QLocale(QLocale::Japanese, QLocale::Japan)
                                                               : QLocale(QLocale::English, QLocale::UnitedStates);
}

bool ToolkitTranslation::Install(QCoreApplication& app, const QLocale& language) {
    if (language.language() == QLocale::English) return false;
    auto* catalogue = new QTranslator(&app);
    // "qt" gathers every Qt module's catalogue for the language.
    // Where nothing is installed beside the program (Windows), Qt's own
    // texts travel inside it.
    if (!catalogue->load(language, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        !catalogue->load(language, QStringLiteral("qtbase"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        delete catalogue;
        return false;
    }
    return QCoreApplication::installTranslator(catalogue);
}

}  // namespace kv
