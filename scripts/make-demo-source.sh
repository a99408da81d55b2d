#!/usr/bin/env bash
# Writes the demo install source into FOLDER: five component descriptors
# and their files, as scripts/demo.sh, scripts/demo-windows.sh and the
# Windows window's end-to-end test use them.
#
#   scripts/make-demo-source.sh FOLDER
set -euo pipefail
demo=${1:?usage: make-demo-source.sh FOLDER}
mkdir -p "$demo"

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
