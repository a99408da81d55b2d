#!/usr/bin/env bash
# Cross-builds the engine, the databank tool, the installer core with
# oxu-install and their tests for Windows (mingw-w64, build-windows/) and
# runs the tests under Wine, then
# runs one batch of commands through the Linux and the Windows tool and
# compares the results (tests/windows/parity.sh), and clicks the installer
# window oxu-installer.exe through under Wine on a display of its own
# (tests/windows/installer_e2e.sh, Xvfb and xdotool).
#
#   scripts/test-windows.sh            build, test, compare
#   OXU_WINDOWS_BUILD=DIR              build folder (default build-windows)
#   OXU_LINUX_TOOL=PATH                Linux databank tool for the comparison
#                                      (default: build/bin/databank, else a
#                                      small native build in DIR/native)
#
# Release artefacts: build-windows/bin/databank.exe, oxu-install.exe and
# oxu-installer.exe (statically linked; they need nothing but the system's
# own DLLs). The window's screenshot goes to build-windows/installer-window.png
# (OXU_SCREENSHOT_WINDOWS=FILE chooses another file, e.g.
# docs/screenshot-windows.png).
#
# Wine: one persistent wineserver for the whole run, with its prefix kept in
# the build folder (about 700 MB, made once). The server is started before
# any other wine command, the first wine command writes to /dev/null (wine's
# services keep a pipe open), and the server is stopped on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OXU_WINDOWS_BUILD:-$root/build-windows}
jobs=$(nproc 2>/dev/null || echo 2)

# The preset "windows" of CMakePresets.json holds the toolchain and options;
# OXU_WINDOWS_BUILD overrides its folder, and that folder is then built and
# tested by name.
preset_args=()
if [ -n "${OXU_WINDOWS_BUILD:-}" ] && ! [ "$OXU_WINDOWS_BUILD" -ef "$root/build-windows" ]; then
  build=$(realpath -m "$build")
  preset_args=(-B "$build")
fi

echo "== building $build (mingw-w64)"
log=$(mktemp)
cmake -S "$root" --preset windows "${preset_args[@]}" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
rm -f "$log"
if [ ${#preset_args[@]} = 0 ]; then
  (cd "$root" && cmake --build --preset windows -j "$jobs")
else
  cmake --build "$build" -j "$jobs"
fi

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export OXU_WINE="$wine"
mkdir -p "$WINEPREFIX"

# -k must see the same TMPDIR as the server did: both run from this shell.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1 || true  # 2: one runs already
if [ -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot >/dev/null 2>&1 </dev/null
else
  echo "== making the Wine prefix $WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 </dev/null
fi

echo "== testing $build under Wine"
# Each test is its own process; the sandboxes keep parallel tests apart.
# A test whose Wine process fails to start under load (no output at all) is
# started once more by cmake/wine-test.sh; a test that ran and failed fails.
if [ ${#preset_args[@]} = 0 ]; then
  (cd "$root" && ctest --preset windows -j "$jobs")
else
  (cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 900)
fi

echo "== comparing the Linux and the Windows databank tool"
linux_tool=${OXU_LINUX_TOOL:-$root/build/bin/databank}
if [ ! -x "$linux_tool" ]; then
  cmake -S "$root" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXU_BUILD_TESTS=OFF \
    -DOXU_BUILD_INSTALLER=OFF -DOXU_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build/native" --target databank -j "$jobs" >/dev/null
  linux_tool=$build/native/bin/databank
fi
bash "$root/tests/windows/parity.sh" "$linux_tool" "$build/bin/databank.exe"
echo "== clicking the installer window through under Wine"
bash "$root/tests/windows/installer_e2e.sh" "$build/bin/oxu-installer.exe" \
  "${OXU_SCREENSHOT_WINDOWS:-$build/installer-window.png}"

echo "== packaging the Windows programs"
rm -f "$build"/oxu-*-win64.zip
(cd "$build" && cpack -G ZIP > /dev/null)
zip=$(ls "$build"/oxu-*-win64.zip)
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$zip")
listing=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
echo "$(basename "$zip"): $(stat -c %s "$zip") bytes: $listing"
for f in oxu-installer.exe databank.exe oxu-install.exe README.md LICENSE.txt; do
  [ -f "$unpacked/$f" ] || { echo "missing from $(basename "$zip"): $f"; exit 1; }
done
extra=$(cd "$unpacked" && find . -type f ! -name '*.exe' ! -name README.md ! -name LICENSE.txt)
[ -z "$extra" ] || { echo "more than the programs in $(basename "$zip"): $extra"; exit 1; }
version=$(cd "$unpacked" && "$wine" databank.exe --version 2>/dev/null | tr -d '\r')
rm -rf "$unpacked"
[ "$version" = "databank $(sed -n 's/^project(oxu VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
  { echo "databank.exe --version from the archive said: $version"; exit 1; }
echo "$version from the unpacked archive"

echo "== Windows tests passed"
