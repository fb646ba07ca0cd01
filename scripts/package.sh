#!/usr/bin/env bash
# Builds the Debian package: bash scripts/package.sh
# Installs what it needs, builds the program in build-package/ (Release) and
# leaves korvanta_<version>_<arch>.deb there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${KV_PACKAGE_BUILD:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvanta korvanta_man
(cd "$build" && cpack -G DEB)
ls "$build"/korvanta_*.deb
