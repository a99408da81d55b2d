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
packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgtest-dev xvfb fonts-dejavu-core)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "demo.sh: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- Build ----------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --target oxu-installer

# --- Demo folder ----------------------------------------------------------------
rm -rf "$demo"
mkdir -p "$demo/tmp" "$demo/drives/c:/OXU"
# A copy, not a link: the program lists the folder that holds its executable.
cp "$build/bin/oxu-installer" "$demo/"

# Writes a databank: one line per argument, each ended with CR LF.
databank() {
  local file=$1
  shift
  printf '%s\r\n' "$@" >"$file"
}

# A component's files, each holding one line of text.
files() {
  local file
  for file in "$@"; do
    mkdir -p "$(dirname "$demo/$file")"
    printf 'OXU demo file %s\r\n' "$file" >"$demo/$file"
  done
}

databank "$demo/Core.Component" \
  'Describtion=The OXU core: function server, databank engine and command shell' \
  'Details=Installs the core programs into C:\OXU\Core. Every other component needs them.' \
  'Install_path=\Core' \
  'File1=\Files\Core\oxu-core.bin' \
  'File2=\Files\Core\oxu-shell.bin' \
  'File3=\Files\Core\Core.ini'
files Files/Core/oxu-core.bin Files/Core/oxu-shell.bin Files/Core/Core.ini

databank "$demo/Reports.Component" \
  'Describtion=Report server with print and export filters' \
  'Details=Registers itself with the OXU function server as "Report Server".' \
  'Install_path=\Reports' \
  'File1=\Files\Reports\reports.bin' \
  'File2=\Files\Reports\reports.ini' \
  'Add_to_FS=yes' \
  'OXU_title=Report Server' \
  'Input_file=C:\OXU\Reports\reports.ini'
files Files/Reports/reports.bin Files/Reports/reports.ini

# No description: a click on it blanks the description label.
databank "$demo/Drivers.Component" \
  'Details=Drivers for label printers and barcode scanners.' \
  'Install_path=\Drivers' \
  'File1=\Files\Drivers\printers.drv' \
  'File2=\Files\Drivers\scanners.drv'
files Files/Drivers/printers.drv Files/Drivers/scanners.drv

# A gap in the file list: File3 is missing, so File4 is never installed.
databank "$demo/Samples.Component" \
  'Describtion=Sample databanks and scripts to start from' \
  'Details=The descriptor has no File3, so the list of files ends after File2.' \
  'Install_path=\Samples' \
  'File1=\Files\Samples\customers.dat' \
  'File2=\Files\Samples\orders.dat' \
  'File4=\Files\Samples\never-copied.dat'
files Files/Samples/customers.dat Files/Samples/orders.dat Files/Samples/never-copied.dat

databank "$demo/Manual.Component" \
  'Describtion=The user manual, in HTML' \
  'Details=Open C:\OXU\Manual\index.html in a browser after the installation.' \
  'Install_path=\Manual' \
  'File1=\Files\Manual\index.html'
files Files/Manual/index.html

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
