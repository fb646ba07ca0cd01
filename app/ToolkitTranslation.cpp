#include "app/ToolkitTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kv {

QLocale ToolkitTranslation::ProgramLanguage() { return QLocale(QLocale::Japanese, QLocale::Japan); }

bool ToolkitTranslation::Install(QCoreApplication& app, const QLocale& language) {
    auto* catalogue = new QTranslator(&app);
    // "qt" gathers every Qt module's catalogue for the language.
    if (!catalogue->load(language, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete catalogue;
        return false;
    }
    return QCoreApplication::installTranslator(catalogue);
}

}  // namespace kv
