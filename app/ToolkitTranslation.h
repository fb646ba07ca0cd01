// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts (file dialogs, standard buttons, the menus of text fields)
// in the program's language, from the translations installed with Qt
// (Debian's qt6-translations-l10n). Without them Qt speaks English.

class QCoreApplication;
class QLocale;

namespace kv {

class ToolkitTranslation {
public:
    // The program's language (UiLanguage.h): Japanese or English.
    static QLocale ProgramLanguage();
    // Installs Qt's catalogue for language into app; false when none is
    // installed. English needs none: it is Qt's own.
    static bool Install(QCoreApplication& app, const QLocale& language);
};

}  // namespace kv
