// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "app/UiLanguage.h"

namespace kv {

UiLanguage UiLanguageFromEnvironment() { return ChooseWindowsUiLanguage(::GetUserDefaultUILanguage()); }

}  // namespace kv
