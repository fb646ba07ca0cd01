# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the Windows tests that need a Wine prefix, and with it a Wine
# server, of their own: the server is started by the first program of a
# prefix and keeps that program's display and terminal for every later one.
#
#   own_wine_prefix SHARED_PREFIX FOLDER LOCALE...
#
# Makes FOLDER/prefix (its folders, links to the shared prefix's files, real
# copies of what Wine writes: the registry), the locales named
# (ll_CC.UTF-8, made in FOLDER/locale: the machine may have none, and Wine
# takes its language and the terminal's encoding from the locale), starts
# the prefix's server and turns off the crash dialog. Wine's MIDI drivers
# are off: no device, whatever the machine has. Returns non-zero, with a
# line on stderr, when any step fails.
own_wine_prefix() {
  local shared=$1 folder=$2; shift 2
  cp -rs "$shared" "$folder/prefix" || return 1
  local f target
  for f in "$folder/prefix"/*.reg "$folder/prefix"/.update-timestamp; do
    [ -L "$f" ] || continue
    target=$(readlink "$f"); rm "$f"; cp "$target" "$f"
  done
  export WINEPREFIX=$folder/prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="winealsa.drv,wineoss.drv=d;winemenubuilder.exe=d;mscoree,mshtml="
  mkdir -p "$folder/locale"
  local locale
  for locale in "$@"; do
    localedef -i "$locale" -f UTF-8 "$folder/locale/$locale.UTF-8" 2>/dev/null || [ -d "$folder/locale/$locale.UTF-8" ] ||
      { echo "cannot make the $locale.UTF-8 locale (localedef)" >&2; return 1; }
  done
  export LOCPATH=$folder/locale
  wineserver -p
  # A crash ends the program at once, its trace on stderr, no dialog waiting.
  timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
    { echo "cannot set up the prefix's debugger" >&2; return 1; }
}
