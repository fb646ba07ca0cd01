#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Korvanta needs to build, run and test on Debian 12, and any
# further Debian packages named as arguments (the benchmarks' extras).
# Does nothing when everything is present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ninja-build
  qt6-base-dev libgl-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libasound2-dev jackd2 libjack-jackd2-dev liblo-dev
  pipewire pipewire-jack wireplumber dbus
  googletest libgtest-dev libbenchmark-dev
  fonts-noto-cjk xvfb xauth x11-utils qt6-translations-l10n locales
  clang libclang-rt-14-dev
  dpkg-dev desktop-file-utils appstream lintian systemd
  qemu-system-x86 busybox-static cpio kmod xz-utils
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis zip icoutils
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "setup: missing packages (${missing[*]}) and not root: install them or run as root" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -q >/dev/null || \
   ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "setup: could not install ${missing[*]} with apt-get; check the network and the package sources" >&2
  exit 1
fi
