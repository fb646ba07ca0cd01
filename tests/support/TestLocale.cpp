// SPDX-License-Identifier: GPL-3.0-or-later
// Every test process runs in the C locale (UTF-8, as the harness's own
// LANG=C.UTF-8), whatever locale ran the tests, before main and so before any
// thread: the tests expect the program's Japanese texts, and the programs
// they start inherit the locale. The language tests set each case's own.

#include <cstdlib>

namespace {

const bool g_cLocale = ::setenv("LC_ALL", "C.UTF-8", 1) == 0;

}  // namespace
