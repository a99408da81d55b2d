#!/usr/bin/env bash
# Cross-builds the Windows installer window (oxu-installer.exe) and starts it
# under Wine on the demo install source of scripts/demo.sh.
#
#   scripts/demo-windows.sh                 on a desktop with Wine
#   xvfb-run -a -s '-screen 0 1024x768x24' scripts/demo-windows.sh     without one
#
# On a fresh Debian machine it first installs the packages that are missing
# (with sudo when not run as root). The program and the demo source go to
# build-windows/demo; Wine runs in a prefix of its own, build-windows/demo-wine
# (made on the first start, about 20 s), whose drive C: gets the locator
# C:\FileLoc and the destination folder C:\OXU with a folder per component.
# OXU_WINDOWS_BUILD chooses another build folder than build-windows/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OXU_WINDOWS_BUILD:-$root/build-windows}
demo=$build/demo

# --- Packages -----------------------------------------------------------------
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix nlohmann-json3-dev wine64 wine fonts-wine)
"$root/scripts/install-packages.sh" "${packages[@]}"

# --- Build ----------------------------------------------------------------------
(cd "$root" && cmake --preset windows -B "$build" >/dev/null)
cmake --build "$build" --target oxu-installer

# --- Demo folder ----------------------------------------------------------------
rm -rf "$demo"
"$root/scripts/make-demo-source.sh" "$demo"
# A copy: the program lists the folder that holds its executable.
cp "$build/bin/oxu-installer.exe" "$demo/"

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
export WINEPREFIX=$build/demo-wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "demo-windows.sh: making the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 </dev/null
fi
# Drive C: of the demo: the locator and the destination with a folder per component.
printf '%s\r\n' 'OXUC_Function_Server_Databank=C:\OXU\FunctionServer.dat' >"$WINEPREFIX/drive_c/FileLoc"
mkdir -p "$WINEPREFIX/drive_c/OXU/"{Core,Reports,Drivers,Samples,Manual}

# --- Start ----------------------------------------------------------------------
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "demo-windows.sh: no display to show the installer on; the demo is ready in $demo, start it with: xvfb-run -a -s '-screen 0 1024x768x24' $0" >&2
  exit 2
fi
echo "demo-windows.sh: starting $demo/oxu-installer.exe (drive C: is $WINEPREFIX/drive_c)"
cd "$demo"
exec "$wine" ./oxu-installer.exe
