// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the window can be shown at all, asked before the toolkit starts.

#include <string>

namespace kv {

// The options are the command line's -platform and -display values ("" when
// not given). On X11 a local display whose server is not there is false;
// where the desktop is the system's own (Windows) it is always true.
bool DisplayReachable(const std::string& platformOption, const std::string& displayOption);

}  // namespace kv
