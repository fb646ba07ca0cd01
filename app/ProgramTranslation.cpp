// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramTranslation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <string>

#include "app/ToolkitTranslation.h"
#include "desktop/TextTranslation.h"

namespace kv {

namespace {

std::string TranslateWithQt(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

}  // namespace

bool ProgramTranslation::Install(QCoreApplication& app, UiLanguage language) {
    SetTextTranslator(&TranslateWithQt);
    if (language == UiLanguage::Japanese) {
        // Without Qt's Japanese catalogue only Qt's own texts stay English.
        ToolkitTranslation::Install(app, QLocale(QLocale::Japanese, QLocale::Japan));
        return true;
    }
    auto* catalogue = new QTranslator(&app);
    if (!catalogue->load(QStringLiteral(":/i18n/korvanta_en.qm"))) {
        delete catalogue;
        return false;
    }
    return QCoreApplication::installTranslator(catalogue);
}

}  // namespace kv
