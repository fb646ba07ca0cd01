#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the README's picture of the main window in English on Qt's
# offscreen platform into res/screenshot-en.png (needs a build in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
QT_QPA_PLATFORM=offscreen KV_PICTURE="$PWD/res/screenshot-en.png" \
  build/tests/app/app_tests --gtest_filter='Locales/WindowLanguage.*/English' >/dev/null
echo "wrote res/screenshot-en.png"
