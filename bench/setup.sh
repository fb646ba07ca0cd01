#!/usr/bin/env bash
# Installs what one benchmark needs beyond scripts/setup.sh:
# bash bench/setup.sh engine|delay|jack|flood. Does nothing when all is there.
set -euo pipefail

case "${1:-}" in
  delay) packages=(gnuplot-nox) ;;
  jack) packages=(python3-rtmidi) ;;
  *) packages=() ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bench setup: installing ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "bench setup: missing packages (${missing[*]}) and not root: install them or run as root" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -q >/dev/null || \
   ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "bench setup: could not install ${missing[*]} with apt-get" >&2
  exit 1
fi
