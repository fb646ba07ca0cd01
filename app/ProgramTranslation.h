// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own texts and Qt's in one language. The texts are written in
// Japanese; English comes from the catalogue built from
// res/translations/korvanta_en.ts into the program's resources.

#include "app/UiLanguage.h"

class QCoreApplication;

namespace kv {

class ProgramTranslation {
public:
    // Before the first text is made. False when a catalogue the language
    // needs could not be loaded (the texts then stay Japanese).
    static bool Install(QCoreApplication& app, UiLanguage language);
};

}  // namespace kv
