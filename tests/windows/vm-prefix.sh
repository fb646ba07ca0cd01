# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced inside the ALSA VM by the Wine tests: makes WINEPREFIX
# (/tmp/wineprefix) from the prefix made on the host ($1; wineboot is slow
# under emulation). It becomes a tree of the VM's own folders (owned by the
# VM's user, as Wine insists) with links to the host's files, and real
# copies of the registry that Wine writes: Debian's Wine puts some 600 MB of
# DLLs into a prefix, far too much to copy through 9p under emulation.
export WINEPREFIX=/tmp/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME=/tmp
cp -rs "$(cd "$1" && pwd)" "$WINEPREFIX"
for reg in "$WINEPREFIX"/*.reg "$WINEPREFIX"/.update-timestamp; do
  [ -L "$reg" ] || continue
  target=$(readlink "$reg"); rm "$reg"; cp "$target" "$reg"
done
# C: must lead to the copy, or a program would write into the host's
# prefix (read-only here).
ln -sfn ../drive_c "$WINEPREFIX/dosdevices/c:"
