#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package: bash scripts/package.sh
# Installs what it needs, builds the program in build-package/ (Release, with
# Debian's hardening flags) and leaves korvanta_<version>-<revision>_<arch>.deb there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${KV_PACKAGE_BUILD:-build-package}
# Debian's hardening flags (stack protector, fortified functions, full RELRO,
# bind now, PIE), given on every configure so that a build folder kept from
# an earlier run takes them too. CMake reads no CPPFLAGS: they go with CXXFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=OFF \
      -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvanta korvanta_man korvanta_changelog
(cd "$build" && cpack -G DEB)
ls "$build"/korvanta_*.deb
