// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>

#include "app/UiLanguage.h"

namespace kv {

UiLanguage UiLanguageFromEnvironment() {
    return ChooseUiLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace kv
