#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows program from this Linux machine: korvanta.exe (64-bit,
# linked statically: one file, no DLLs beside it), an installer made with
# NSIS that installs for the current user without administrator rights, and
# a zip of the program alone, all in build-windows/dist/.
#
#   bash scripts/windows.sh [--tests]     (--tests also builds the test programs)
#
# Qt for Windows: a static Qt 6 kit for MinGW-w64 in /opt/qt6-mingw64-static.
# When it is missing it is unpacked from the ready-made kit beside the
# project (../shared/windows/ or $KV_QT_KIT_ARCHIVE), or else built once from
# Debian's Qt source by scripts/windows/build-qt-mingw.sh into
# $KV_QT_KIT_CACHE (default ~/.cache/korvanta/qt6-mingw64-static; about 30
# minutes of two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
bash scripts/setup.sh

kit=/opt/qt6-mingw64-static
archive=${KV_QT_KIT_ARCHIVE:-$here/../shared/windows/qt6-mingw64-static.tar.xz}
if [ ! -f "$kit/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  if [ -f "$archive" ] && [ -w /opt ]; then
    echo "windows: unpacking the Qt kit into /opt"
    tar -xJf "$archive" -C /opt
  else
    kit=${KV_QT_KIT_CACHE:-$HOME/.cache/korvanta/qt6-mingw64-static}
    if [ ! -f "$kit/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
      echo "windows: building the Qt kit into $kit (once)"
      bash scripts/windows/build-qt-mingw.sh "$kit"
    fi
  fi
fi

build=build-windows
tests=OFF; [ "${1:-}" = --tests ] && tests=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH="$tests" -DKV_TESTS="$tests" \
      -DCMAKE_TOOLCHAIN_FILE="$kit/lib/cmake/Qt6/qt.toolchain.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^project(Korvanta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$(realpath "$build")/dist
rm -rf "$dist"
mkdir -p "$dist/zip"
# Windows users open text files with CRLF line ends.
sed 's/$/\r/' LICENSE > "$dist/LICENSE.txt"
makensis -V2 -DKV_EXE="$(realpath "$build/korvanta.exe")" -DKV_VERSION="$version" \
  -DKV_LICENSE="$dist/LICENSE.txt" -DKV_OUTFILE="$dist/korvanta-$version-setup.exe" "$here/res/windows/korvanta.nsi"
cp "$build/korvanta.exe" "$dist/LICENSE.txt" "$dist/zip/"
(cd "$dist/zip" && zip -q -X -9 "$dist/korvanta-$version-windows-x64.zip" korvanta.exe LICENSE.txt)
rm -rf "$dist/zip"
ls -l "$dist"
