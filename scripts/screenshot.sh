#!/usr/bin/env bash
# Renders the installer window, offscreen, to docs/screenshot.png.
# OXU_BUILD_DIR chooses another build folder than build/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OXU_BUILD_DIR:-$root/build}

(cd "$root" && cmake --preset default -B "$build" >/dev/null)
cmake --build "$build" --target installer_screenshot_test
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime OXU_SCREENSHOT=$root/docs/screenshot.png \
  "$build/bin/installer_screenshot_test" -silent
echo "screenshot.sh: wrote $root/docs/screenshot.png"
