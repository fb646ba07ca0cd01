#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs Korvanta with its installer into a fresh Wine prefix, silently,
# and uninstalls it silently: the per-user folder, the Start-menu entry and
# the per-user uninstall key appear and go again; the user's settings stay.
#   bash installer-test.sh EXE INSTALLER [VERSION]
# EXE is the korvanta.exe the installer was made from; VERSION, when given,
# is the version the uninstall entry must show.
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 EXE INSTALLER [VERSION]" >&2; exit 2; }
exe=$(realpath "$1")
installer=$(realpath "$2")
version=${3:-}
license=$(cd "$(dirname "$0")/../.." && pwd)/LICENSE
for f in "$exe" "$installer" "$license"; do
  [ -f "$f" ] || { echo "installer-test: no file $f" >&2; exit 2; }
done
start=$SECONDS

work=$(mktemp -d)
# Wine's own prefix, and a home of its own: Wine links the prefix's Desktop
# and Documents to $HOME, and menu entries would land in the real one.
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "installer-test: FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "installer-test: [$((SECONDS - start)) s] $*"; }
# Wine prints CRLF; every answer is taken without the CR.
win() { timeout 60 wine "$@" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanta'
# reg query's lines: four spaces, name, four spaces, type, four spaces, value.
reg_values() { win reg query "$1"; }
value_of() { sed -n "s/^    $1    REG_[A-Z_]*    //p" <<<"$2"; }
reg_has_key() { timeout 60 wine reg query "$1" >/dev/null 2>&1; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$limit" ] || return 1
    sleep 0.5
  done
}

step "making a fresh prefix"
# One wine server and its services for the whole test, not one per command.
wineserver -p
timeout 120 wine wineboot -i >/dev/null 2>&1 || { echo "installer-test: wineboot failed" >&2; exit 1; }

local_win=$(win cmd /c 'echo %LOCALAPPDATA%')
roaming_win=$(win cmd /c 'echo %APPDATA%')
instdir_win="$local_win\\Programs\\Korvanta"
instdir=$(unix_path "$instdir_win")
roaming=$(unix_path "$roaming_win")
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Korvanta.lnk"
[ -n "$instdir" ] && [ -d "$roaming" ] || { echo "installer-test: cannot find the prefix's user folders" >&2; exit 1; }

# The user's settings, there before the installer and still there after.
settings=$roaming/Korvanta/setup_kv.ini
mkdir -p "$(dirname "$settings")"
head -c 7184 /dev/urandom >"$settings"
cp "$settings" "$work/settings.orig"

check_installed() {
  local what=$1
  local files
  if [ ! -d "$instdir" ]; then
    fail "$what: no folder $instdir_win"
  else
    files=$(cd "$instdir" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
    [ "$files" = "LICENSE.txt Uninstall.exe korvanta.exe " ] ||
      fail "$what: $instdir_win holds '$files', expected 'LICENSE.txt Uninstall.exe korvanta.exe '"
    if [ -f "$instdir/korvanta.exe" ] && ! cmp -s "$exe" "$instdir/korvanta.exe"; then
      fail "$what: the installed korvanta.exe differs from $exe"
    fi
    if [ -f "$instdir/LICENSE.txt" ] && ! tr -d '\r' <"$instdir/LICENSE.txt" | cmp -s - "$license"; then
      fail "$what: LICENSE.txt is not the project's LICENSE"
    fi
  fi
  if [ ! -f "$shortcut" ]; then
    fail "$what: no Start-menu entry Korvanta.lnk"
  elif ! strings -a "$shortcut" | grep -Fxq "$instdir_win\\korvanta.exe"; then
    fail "$what: the Start-menu entry does not start $instdir_win\\korvanta.exe"
  fi

  # Per user: nothing for all users.
  if reg_has_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanta'; then
    fail "$what: an uninstall key for all users (HKLM)"
  fi
  if ! reg_has_key "$key"; then
    fail "$what: no uninstall key $key"
    return
  fi
  local name value want values
  values=$(reg_values "$key")
  while IFS='|' read -r name want; do
    value=$(value_of "$name" "$values")
    # Windows paths compare without regard to case.
    [ "${value,,}" = "${want,,}" ] || fail "$what: $name is '$value', expected '$want'"
  done <<EOT
DisplayName|Korvanta
Publisher|Korvanta developers
InstallLocation|$instdir_win
UninstallString|"$instdir_win\\Uninstall.exe"
QuietUninstallString|"$instdir_win\\Uninstall.exe" /S
DisplayIcon|"$instdir_win\\korvanta.exe",0
EOT
  value=$(value_of DisplayVersion "$values")
  if [ -n "$version" ]; then
    [ "$value" = "$version" ] || fail "$what: DisplayVersion is '$value', expected '$version'"
  else
    [ -n "$value" ] || fail "$what: DisplayVersion is empty"
  fi
}

step "installing silently"
rc=0
timeout 90 wine "$installer" /S >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "the installer exited with $rc"
check_installed "install"

# Once more over itself, as an update does.
step "installing again over the installed copy"
rc=0
timeout 90 wine "$installer" /S >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "the second install exited with $rc"
check_installed "second install"

step "uninstalling silently"
quiet=$(value_of QuietUninstallString "$(reg_values "$key")")
if [ -z "$quiet" ]; then
  fail "no QuietUninstallString: uninstalling with $instdir_win\\Uninstall.exe /S"
  quiet="\"$instdir_win\\Uninstall.exe\" /S"
fi
if [[ $quiet =~ ^\"([^\"]+)\"\ *(.*)$ ]]; then
  uninstaller=${BASH_REMATCH[1]}
  read -ra arguments <<<"${BASH_REMATCH[2]}"
else
  fail "QuietUninstallString '$quiet' is not a quoted program and its arguments"
  uninstaller="$instdir_win\\Uninstall.exe" arguments=(/S)
fi
rc=0
timeout 90 wine "$uninstaller" "${arguments[@]}" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "the uninstaller exited with $rc"
# The uninstaller copies itself to the temporary folder, starts the copy and
# returns at once; the copy removes the key last.
gone() { [ ! -e "$instdir" ] && ! reg_has_key "$key"; }
wait_for 30 gone || fail "30 s after the uninstaller started, its files or its key are still there"

if [ -e "$instdir" ]; then
  fail "$instdir_win is still there, holding: $(cd "$instdir" && find . -mindepth 1 -printf '%P ')"
fi
[ ! -e "$shortcut" ] || fail "the Start-menu entry Korvanta.lnk is still there"
if reg_has_key "$key"; then fail "the uninstall key $key is still there"; fi
if [ ! -f "$settings" ]; then
  fail "the user's settings $roaming_win\\Korvanta\\setup_kv.ini are gone"
elif ! cmp -s "$settings" "$work/settings.orig"; then
  fail "the user's settings $roaming_win\\Korvanta\\setup_kv.ini have changed"
fi

step "done"
if [ "$failures" -ne 0 ]; then
  echo "installer-test: $failures failure(s)" >&2
  exit 1
fi
echo "installer-test: installed, updated and uninstalled cleanly in $((SECONDS - start)) s"
