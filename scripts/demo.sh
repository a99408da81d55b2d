#!/usr/bin/env bash
# Builds the OXU installer and starts it on a demo install source.
#
#   scripts/demo.sh                      on a desktop
#   xvfb-run -a -s '-screen 0 1024x768x24' scripts/demo.sh     without one
#
# On a fresh Debian machine it first installs the packages that are missing
# (with sudo when not run as root). Everything it writes stays inside
# build/demo: the program, the sample component descriptors and their
# files, a private drive map whose C: holds the locator databank FileLoc and
# the destination folder C:\OXU, the temporary folder and the I/O log.
# OXU_BUILD_DIR chooses another build folder than build/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OXU_BUILD_DIR:-$root/build}
demo=$build/demo

# --- Packages -----------------------------------------------------------------
packages=(cmake ninja-build g++ nlohmann-json3-dev qt6-base-dev qt6-base-dev-tools libgtest-dev xvfb fonts-dejavu-core)
"$root/scripts/install-packages.sh" "${packages[@]}"

# --- Build ----------------------------------------------------------------------
(cd "$root" && cmake --preset default -B "$build" >/dev/null)
cmake --build "$build" --target oxu-installer

# --- Demo folder ----------------------------------------------------------------
rm -rf "$demo"
mkdir -p "$demo/tmp" "$demo/drives/c:/OXU"
# A copy, not a link: the program lists the folder that holds its executable.
cp "$build/bin/oxu-installer" "$demo/"

"$root/scripts/make-demo-source.sh" "$demo"

# Writes a databank: one line per argument, each ended with CR LF.
databank() {
  local file=$1
  shift
  printf '%s\r\n' "$@" >"$file"
}

# Drive C: of the demo: the locator and the destination with a folder per component.
databank "$demo/drives/c:/FileLoc" 'OXUC_Function_Server_Databank=C:\OXU\FunctionServer.dat'
mkdir -p "$demo/drives/c:/OXU/"{Core,Reports,Drivers,Samples,Manual}

export OXU_DRIVES="$demo/drives"
export TEMP="$demo/tmp"
unset OXU TMP
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  export XDG_RUNTIME_DIR="$demo/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

# --- Start ----------------------------------------------------------------------
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "demo.sh: no display to show the installer on (DISPLAY and WAYLAND_DISPLAY are empty); the demo is ready in $demo, start it with: xvfb-run -a -s '-screen 0 1024x768x24' $0" >&2
  exit 2
fi
echo "demo.sh: starting $demo/oxu-installer (drive C: is $OXU_DRIVES/c:)"
cd "$demo"
exec ./oxu-installer
