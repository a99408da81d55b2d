#!/usr/bin/env bash
# End-to-end test of the Windows installer window: starts the real
# oxu-installer.exe under Wine on its own Xvfb display, on the demo install
# source (scripts/make-demo-source.sh), and clicks it through as a user
# does: finds the window by its caption, checks its client size, clicks a
# component (its description appears, Details names it), selects every
# component and adds it, presses Install now, then checks the copied files
# byte for byte and the registration in the function-server databank, and
# that Esc ends the program.
#
#   tests/windows/installer_e2e.sh EXE [SCREENSHOT]
#
# WINEPREFIX names the prefix, whose wineserver should already run (see
# scripts/test-windows.sh); OXU_WINE the wine loader. The prefix's C:\FileLoc
# and C:\OXU are put aside for the test and back afterwards. SCREENSHOT
# receives the window with a component clicked and every component added.
# Every wait polls with a time limit; nothing sleeps for a fixed time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "${1:?usage: installer_e2e.sh EXE [SCREENSHOT]}")
shot=${2:-}
[ -z "$shot" ] || shot=$(realpath -m "$shot")

# A display of its own, whatever else runs on this machine.
if [ -z "${OXU_E2E_DISPLAY_READY:-}" ]; then
  OXU_E2E_DISPLAY_READY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$exe" ${shot:+"$shot"}
fi

wine=${OXU_WINE:-$(command -v wine64 || command -v wine)}
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
drive_c=$WINEPREFIX/drive_c
started=$SECONDS

work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$drive_c/FileLoc" "$drive_c/OXU"
  [ ! -e "$work/saved/FileLoc" ] || mv "$work/saved/FileLoc" "$drive_c/FileLoc"
  [ ! -e "$work/saved/OXU" ] || mv "$work/saved/OXU" "$drive_c/OXU"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installer_e2e: FAILED: $*" >&2
  local picture=${TMPDIR:-/tmp}/installer-e2e-failure.png
  import -window root "$picture" 2>/dev/null && echo "installer_e2e: the screen is in $picture" >&2 || true
  exit 1
}

# Polls `command...` every 0.1 s until it succeeds or `seconds` have passed.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $seconds s"
    sleep 0.1
  done
}

# --- The install source, drive C: and the destination ------------------------------
src=$work/src
"$root/scripts/make-demo-source.sh" "$src"
cp "$exe" "$src/oxu-installer.exe"  # the window lists the folder of its program
mkdir -p "$work/saved"
[ ! -e "$drive_c/FileLoc" ] || mv "$drive_c/FileLoc" "$work/saved/FileLoc"
[ ! -e "$drive_c/OXU" ] || mv "$drive_c/OXU" "$work/saved/OXU"
printf '%s\r\n' 'OXUC_Function_Server_Databank=C:\OXU\FunctionServer.dat' >"$drive_c/FileLoc"
mkdir -p "$drive_c/OXU/"{Core,Reports,Drivers,Samples,Manual}

# Wine draws the window's frame itself: no window manager runs here.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null

# --- Start ----------------------------------------------------------------------------
(cd "$src" && exec "$wine" "$src/oxu-installer.exe" >"$work/wine.log" 2>&1 </dev/null) &
pid=$!
window=
find_window() { window=$(xdotool search --onlyvisible --name '^Install OXU$' | head -n 1) && [ -n "$window" ]; }
wait_for 120 "window captioned \"Install OXU\"" find_window

# Wine's own frame: 3 pixels at the sides and bottom, a 22 pixel caption.
frame_left=3 frame_top=22
eval "$(xdotool getwindowgeometry --shell "$window")"
client_width=$((WIDTH - 2 * frame_left)) client_height=$((HEIGHT - frame_top - frame_left))
[ "$client_width"x"$client_height" = 684x414 ] ||
  fail "client area ${client_width}x${client_height} (window ${WIDTH}x${HEIGHT}), expected 684x414"
win_x=$X win_y=$Y

# Client coordinates (pixels at 96 dpi) to the screen.
click() { xdotool mousemove $((win_x + frame_left + $1)) $((win_y + frame_top + $2)) click 1; }
key() { xdotool mousemove $((win_x + frame_left + 20)) $((win_y + frame_top + 20)) key "$@"; }
# The description label, 369 x 57 at 240,304.
description_shot() {
  import -window root -crop 365x53+$((win_x + frame_left + 242))+$((win_y + frame_top + 306)) "$1"
}
description_changed() {
  description_shot "$work/after.png"
  [ "$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)" != 0 ]
}

# --- A click on the first component of "Available:" shows its description ----------
description_shot "$work/before.png"
click 280 120  # the list "Available:" at 240,112: Core.Component comes first
wait_for 60 "description after the click" description_changed

# Details names the component clicked.
click $((616 + 32)) $((304 + 12))  # Details at 616,304 (65 x 25)
find_details() { xdotool search --onlyvisible --name '^Details on Core.Component$' >/dev/null; }
wait_for 60 "box \"Details on Core.Component\"" find_details
box=$(xdotool search --onlyvisible --name '^Details on Core.Component$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Return
details_closed() { ! xdotool search --onlyvisible --name '^Details on Core.Component$'; }
wait_for 60 "closed Details box" details_closed

# Help shows its box; Browse opens the system's folder chooser, which Esc cancels.
close_box() {  # the caption of a box to close with Enter
  local box
  box=$(xdotool search --onlyvisible --name "$1" | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$box")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key "${2:-Return}"
}
visible_windows() { xdotool search --onlyvisible --name '.' | sort; }
click $((616 + 32)) $((336 + 12))  # Help at 616,336 (65 x 25)
find_help() { xdotool search --onlyvisible --name '^Help on Install OXU$' >/dev/null; }
wait_for 60 "box \"Help on Install OXU\"" find_help
close_box '^Help on Install OXU$'
help_closed() { ! find_help; }
wait_for 60 "closed Help box" help_closed
before=$(visible_windows)
click $((632 + 24)) $((32 + 9))  # BrowseDestination at 632,32 (49 x 19)
chooser=
find_chooser() { chooser=$(comm -13 <(echo "$before") <(visible_windows) | head -n 1) && [ -n "$chooser" ]; }
wait_for 60 "folder chooser" find_chooser
chooser_name=$(xdotool getwindowname "$chooser")
echo "installer_e2e: Browse opened \"$chooser_name\""
close_box "^$chooser_name\$" Escape
chooser_closed() { ! xdotool search --onlyvisible --name "^$chooser_name\$"; }
wait_for 60 "closed folder chooser \"$chooser_name\"" chooser_closed
kill -0 "$pid" || fail "the program ended after Browse"

# --- Select everything, Add >>, screenshot ------------------------------------------
click 280 120
key shift+End
click $((424 + 36)) $((144 + 12))  # Add >> at 424,144 (73 x 25)
if [ -n "$shot" ]; then
  mkdir -p "$(dirname "$shot")"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
fi

# --- Install now ---------------------------------------------------------------------
click $((504 + 40)) $((376 + 12))  # Install now at 504,376 (81 x 25)
registered() { grep -qa 'Enabled1=Yes' "$drive_c/OXU/FunctionServer.dat"; }
wait_for 120 "registration in C:\\OXU\\FunctionServer.dat" registered
# The end: the caption is "Install OXU" again, and no box reports a problem.
wait_for 120 "caption \"Install OXU\" after the run" find_window
[ "$(xdotool search --onlyvisible --name '^Install OXU$' | wc -l)" = 1 ] || fail "a box reported problems at the end of the run"

for file in Core/oxu-core.bin Core/oxu-shell.bin Core/Core.ini Reports/reports.bin Reports/reports.ini \
  Drivers/printers.drv Drivers/scanners.drv Samples/customers.dat Samples/orders.dat Manual/index.html; do
  cmp -s "$src/Files/$file" "$drive_c/OXU/$file" || fail "C:\\OXU\\$file is not a copy of Files\\$file"
done
[ ! -e "$drive_c/OXU/Samples/never-copied.dat" ] || fail "a file after a gap in the File family was copied"
expected=$(printf '%s\n' 'Name1=Report Server' 'Input1=C:\OXU\Reports\reports.ini' 'Enabled1=Yes')
actual=$(tr -d '\r' <"$drive_c/OXU/FunctionServer.dat" | sed 's/ *= */=/' | grep -E '^(Name|Input|Enabled)[0-9]')
[ "$actual" = "$expected" ] || fail "function-server databank holds:
$actual"

# --- Esc ends the program --------------------------------------------------------------
key Escape
deadline=$((SECONDS + 60))
while kill -0 "$pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "Esc did not end the program"
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "installer_e2e: passed in $((SECONDS - started)) s"
