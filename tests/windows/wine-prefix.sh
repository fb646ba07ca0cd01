#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Wine prefix that the Windows tests share, once: a fresh one
# takes from 15 s to a minute.
set -euo pipefail
prefix=$1
if [ -f "$prefix/system.reg" ] && [ -d "$prefix/drive_c/users" ]; then exit 0; fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
# No menu entries or file associations for the host's desktop.
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" wine wineboot -i >/dev/null 2>&1
WINEPREFIX=$prefix wineserver -w
test -f "$prefix/system.reg"
