#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a build folder into a temporary folder and
# checks what it installs and depends on.
#   bash check_package.sh BUILD_FOLDER EXPECTED_FILE_LIST
# The list holds "path mode owner" of every entry, sorted; sizes and dates
# are left out because they change with every build.
set -euo pipefail
build=$1
expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "check_package: cpack failed" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/korvanta_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  cat "$work/cpack.log"
  echo "check_package: expected one korvanta_*.deb, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{ print $6, $1, $2 }' | LC_ALL=C sort >"$work/files.txt"
if ! diff -u "$expected" "$work/files.txt"; then
  echo "check_package: the package's files differ from $expected (- expected, + built)" >&2
  exit 1
fi

# The runtime libraries come from shlibdeps; the display plugins are named by hand.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g')
for package in libc6 libstdc++6 libqt6core6 libqt6widgets6 libasound2 libjack-jackd2-0 liblo7 qt6-qpa-plugins; do
  if ! grep -Fxq "$package" <<<"$names"; then
    echo "check_package: Depends lacks $package" >&2
    exit 1
  fi
done

# The installed tree as the desktop sees it: the man page is gzip, the
# metainfo names an installed desktop entry and both are valid there.
root=$work/root
dpkg-deb -x "$deb" "$root"
gzip -t "$root/usr/share/man/man1/korvanta.1.gz"
desktop-file-validate "$root/usr/share/applications/korvanta.desktop"
appstreamcli validate-tree --no-net "$root"
# The user service as systemd reads it, its program the one in the package.
units=$work/units
mkdir -p "$units" "$work/runtime"
sed "s#/usr/bin/korvanta#$root/usr/bin/korvanta#" "$root/usr/lib/systemd/user/korvanta.service" >"$units/korvanta.service"
grep -q '^ExecStart=/usr/bin/korvanta --headless$' "$root/usr/lib/systemd/user/korvanta.service" ||
  { echo "check_package: the user service does not start korvanta --headless" >&2; exit 1; }
# It says nothing about a sound unit; a line it ignores is only printed.
if ! XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user --man=no "$units/korvanta.service" \
     >"$work/verify.txt" 2>&1 || [ -s "$work/verify.txt" ]; then
  cat "$work/verify.txt"
  echo "check_package: systemd-analyze verify finds fault with korvanta.service" >&2
  exit 1
fi
# The name session managers start: the program itself, with its man page.
[ "$(readlink "$root/usr/bin/korvanta-headless")" = korvanta ] ||
  { echo "check_package: /usr/bin/korvanta-headless is not a link to korvanta" >&2; exit 1; }
[ "$(readlink "$root/usr/share/man/man1/korvanta-headless.1.gz")" = korvanta.1.gz ] ||
  { echo "check_package: korvanta-headless has no man page" >&2; exit 1; }
file_type=$(od -An -c -N4 "$root/usr/bin/korvanta" | tr -d ' ')
[ "$file_type" = '177ELF' ] || { echo "check_package: /usr/bin/korvanta is not a program" >&2; exit 1; }

# One version everywhere: the package's upstream version, the program's
# --version, the man page and the latest changelog entry.
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
program=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/korvanta" --version)
man_page=$(zcat "$root/usr/share/man/man1/korvanta.1.gz" | sed -n 's/^\.TH .*"Korvanta \([^"]*\)".*/\1/p')
changelog=$(zcat "$root/usr/share/doc/korvanta/changelog.Debian.gz" | sed -n '1s/^korvanta (\([^)]*\)).*/\1/p')
echo "versions: package $version, program '$program', man page $man_page, changelog $changelog"
if [ "$program" != "korvanta $upstream" ] || [ "$man_page" != "$upstream" ] || [ "$changelog" != "$version" ]; then
  echo "check_package: the versions differ" >&2
  exit 1
fi

# Debian's own checks. Information tags are shown but do not fail; a build
# folder without Debian's hardening flags (scripts/package.sh sets them)
# shows hardening-no-bindnow and hardening-no-fortify-functions there.
if ! lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt"
  echo "check_package: lintian reports errors or warnings" >&2
  exit 1
fi
sed 's/^/lintian: /' "$work/lintian.txt"
echo "check_package: $(basename "$deb") is as expected"
