#!/usr/bin/env bash
# Runs the same batches of databank commands through the Linux tool and
# through the Windows tool under Wine, and requires the same results from
# both: the same answers, the same databank bytes (file names included) and
# the same I/O log messages once their date-time frame is taken off.
#
#   tests/windows/parity.sh LINUX_TOOL WINDOWS_TOOL
#
# WINEPREFIX names the prefix (its wineserver should already run, see
# scripts/test-windows.sh); OXU_WINE the wine loader; OXU_PARITY_KEEP=1
# keeps the work folder for a look.
#
# Both tools see the databanks on drive Q: - the Linux one through its drive
# map, the Windows one through a drive letter that this script adds to the
# prefix for the run - so the engine paths in answers and messages are the
# same text on both sides. Only the program directory differs (a POSIX path
# against Z:\...); it is written <prog> in both before comparing. The
# locator C:\FileLoc is part of the comparison: on Linux it lies in the
# drive map, under Wine in the prefix's C: (kept and put back afterwards).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LINUX_TOOL WINDOWS_TOOL" >&2; exit 2; }
linux_tool=$(realpath "$1")
windows_tool=$(realpath "$2")
wine=${OXU_WINE:-/usr/lib/wine/wine64}
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEDEBUG=-all

work=$(mktemp -d "${TMPDIR:-/tmp}/oxu-parity.XXXXXX")
drive="$WINEPREFIX/dosdevices/q:"
locator="$WINEPREFIX/drive_c/FileLoc"
[ ! -e "$drive" ] && [ ! -L "$drive" ] || { echo "parity: drive Q: is taken in $WINEPREFIX" >&2; exit 1; }
had_locator=0
if [ -e "$locator" ]; then
  mv "$locator" "$work/FileLoc.kept"
  had_locator=1
fi
cleanup() {
  rm -f "$drive"
  rm -f "$locator"
  [ "$had_locator" = 0 ] || mv "$work/FileLoc.kept" "$locator"
  if [ -n "${OXU_PARITY_KEEP:-}" ]; then
    echo "parity: files kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
# The same starting files on both sides.

linux=$work/linux win=$work/win
mkdir -p "$linux/drives/c:" "$linux/drives/q:" "$linux/prog" "$win/q" "$win/prog"
ln -s "$win/q" "$drive"
cp "$linux_tool" "$linux/prog/databank"
cp "$windows_tool" "$win/prog/databank.exe"

seed() {  # drive folder
  local q=$1
  mkdir -p "$q/data" "$q/tmp"
  printf 'Alpha=abcdef\r\nBeta=2\r\n  Gamma = g \r\nEmpty=\r\nno equals line\r\n' >"$q/data/db"
  printf 'a=1\r\nb=2' >"$q/data/lastline"
  printf 'a=1\rb=2\r' >"$q/data/crlines"
  printf 'a=1\nb=2\n' >"$q/data/lf"
  printf 'Describtion=A component\r\nInstall_path=C:\\OXU\r\nFile1=x.dll\r\nAdd_to_FS=yes\r\n' >"$q/data/Foo.Component"
  printf 'Name1=One\r\nInput1=a\r\nEnabled1=1\r\nName2=Two\r\n' >"$q/data/fs"
  printf 'k=v\r\n' >"$q/data/Mixed.Case"
  printf 'TDS = 01-02-2003 04:05:06\r\nx=1\r\n' >"$q/data/flagless"
  printf 'INTERNAL FLAG = EXISTS!\r\nUnreal delete = YES\r\n' >"$q/data/unreal"
  printf 'INTERNAL FLAG = EXISTS!\r\n' >"$q/data/doomed"
}
seed "$linux/drives/q:"
seed "$win/q"

# ---------------------------------------------------------------------------
# The batches: one command a line, its words joined by TAB. Text is single
# bytes in the Windows-1252 code page (\351 is e-acute, \311 E-acute).

c() {
  local IFS=$'\t'
  printf '%s\n' "$*"
}
{
  c resolve 'Q:\data\db'
  c temp-dir
  c query 'Q:\data\db' alpha
  c query 'Q:\data\db' ' Gamma '
  c query 'Q:\data\db' Empty
  c query 'Q:\data\db' missing
  c query 'Q:\data\db' missing
  c set 'Q:\data\db' Alpha abc
  c query 'Q:\data\db' Alpha
  c set 'Q:\data\db' Alpha abcdef
  c set 'Q:\data\db' Alpha abcdefg
  c set 'Q:\data\db' Delta new
  c set 'Q:\data\db' Delta new
  c set 'Q:\data\db' Beta ' '
  c remove-entry 'Q:\data\db' Gamma
  c query 'Q:\DATA\DB' ALPHA
  c set 'Q:\DATA\mixed.case' k 'a longer value'
  c set 'Q:\data\lastline' c 3
  c set 'Q:\data\lastline' b 22
  c query 'Q:\data\crlines' b
  c query 'Q:\data\lf' a
  c query 'Q:\data\lf' b
  c run-path 'Q:\data'
  c query Foo.Component Describtion
  c query Foo.Component install_path
  c resolve 'sub\x'
  c resolve '\x'
  c next-serial fs Name
  c append-serial fs Name Three
  c find-serial fs Name Two
  c find-serial-number fs Name Three
  c remove-serial fs Name One
  c find-entry fs Thr
  c number-of-lines fs
  c query-by-line-number fs 2
  c simple-add-serial fs Input b 2
  c remove-all-serials fs Enabled
  c set db $'Cl\351' $'\311t\351'
  c query db $'CL\311'
  c ensure-databank 'Q:\data\flagless'
  c delete-databank 'Q:\data\unreal'
  c delete-databank 'Q:\data\doomed'
  c free-numbered-path 'Q:\data'
  c allocate-swap 'Q:\data\db'
  c write-io-log 'a message | with a bar'
  c entry-key ' a = b '
  c entry-value abc
  c cache-off on
  c query 'Q:\data\db' Alpha
  c cache-off off
  c clear-caches
  c forget-cached 'Q:\data\db'
  c query 'Q:\data\nothing' k
  c set 'Q:\no folder\db' k v
} >"$work/batch1"
{
  c query 'Q:\data\db' alpha
  c set 'Q:\data\db' Alpha x
  c query 'C:\FileLoc' 'Temporary path'
  c temp-dir
} >"$work/batch2"

# ---------------------------------------------------------------------------
# Running them: two processes per side, the second keeping the first's log.

status=0
(
  cd "$linux"
  export OXU_DRIVES="$linux/drives" OXU='Q:\tmp'
  prog/databank --log --batch <"$work/batch1" >"$work/linux.out1" || true
  prog/databank --log-preserve --batch <"$work/batch2" >"$work/linux.out2" || true
)
(
  cd "$win"
  export OXU='Q:\tmp'
  "$wine" prog/databank.exe --log --batch <"$work/batch1" >"$work/win.out1" 2>"$work/win.err" || true
  "$wine" prog/databank.exe --log-preserve --batch <"$work/batch2" >"$work/win.out2" 2>>"$work/win.err" || true
)
cp "$locator" "$win/FileLoc" 2>/dev/null || true
cp "$linux/drives/c:/FileLoc" "$linux/FileLoc" 2>/dev/null || true

# The frame of a log line: MM-DD-YYYY hh:mm:ss, an optional fraction, "| ".
frame='^[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)?\| '
normalise() {  # file, program directory
  local text
  text=$(tr -d '\r' <"$1")
  text=${text//"$2"/<prog>}
  printf '%s\n' "$text" |
    # A failure's own words come from the system; the step and path stay.
    sed -E 's/^(error: .*"): .*$/\1: <reason>/'
}
messages() {  # log file, program directory
  [ -f "$1" ] || return 0
  if ! grep -a -q -E "$frame" "$1"; then
    echo "parity: $1 has no line with a date-time frame" >&2
    return 1
  fi
  # Bytes as they are (a value may hold a lone LF, which goes into the log
  # as it is); CR made visible, so that line ends count.
  local text
  text=$(cat "$1"; printf x)
  text=${text%x}
  text=${text//"$2"/<prog>}
  printf '%s' "$text" | sed -E "s/$frame//; s/\r/<CR>/g"
}

linux_prog=$linux/prog
win_prog="Z:${win//\//\\}\\prog"
for n in 1 2; do
  normalise "$work/linux.out$n" "$linux_prog" >"$work/linux.answers$n"
  normalise "$work/win.out$n" "$win_prog" >"$work/win.answers$n"
done
messages "$linux/prog/Database_IO.log.x" "$linux_prog" >"$work/linux.log1"
messages "$win/prog/Database_IO.log.x" "$win_prog" >"$work/win.log1"
messages "$linux/prog/Database_IO.log" "$linux_prog" >"$work/linux.log2"
messages "$win/prog/Database_IO.log" "$win_prog" >"$work/win.log2"

compare() {  # what, linux file, windows file
  if ! diff -u --label "linux: $1" --label "windows: $1" "$2" "$3"; then
    status=1
  fi
}
for n in 1 2; do
  compare "answers of batch $n" "$work/linux.answers$n" "$work/win.answers$n"
  compare "I/O log of batch $n" "$work/linux.log$n" "$work/win.log$n"
done
compare "locator C:\\FileLoc" "$linux/FileLoc" "$win/FileLoc"
if ! diff -r "$linux/drives/q:" "$win/q"; then
  echo "parity: the databanks on Q: differ" >&2
  status=1
fi

if [ -s "$work/win.err" ]; then
  echo "parity: the Windows tool wrote to standard error:" >&2
  cat "$work/win.err" >&2
  status=1
fi
commands=$(cat "$work/batch1" "$work/batch2" | wc -l)
lines=$(cat "$work/linux.log1" "$work/linux.log2" | wc -l)
files=$(find "$linux/drives/q:" -type f | wc -l)
if [ "$status" = 0 ]; then
  echo "parity: $commands commands, $lines I/O log messages, $files databank files and the locator: the same on Linux and Windows"
else
  echo "parity: Linux and Windows differ (see above)" >&2
fi
exit "$status"
