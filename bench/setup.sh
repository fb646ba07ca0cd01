#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what one benchmark needs beyond the project's own packages:
# bash bench/setup.sh engine|delay|jack|flood|startup|wine|wine-alsa. Does nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  delay) exec bash scripts/setup.sh gnuplot-nox ;;
  jack|alsa|wine-alsa) exec bash scripts/setup.sh python3-rtmidi ;;
  startup|wine) exec bash scripts/setup.sh libxcb1-dev ;;
  *) exit 0 ;;
esac
