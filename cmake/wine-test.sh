#!/bin/sh
# Runs a Windows program of the cross build under Wine, as ctest and the
# test discovery start it (CMAKE_CROSSCOMPILING_EMULATOR, cmake/mingw-w64.cmake):
#
#   wine-test.sh WINE PROGRAM [ARGUMENT...]
#
# Under load, Wine now and then fails to start a program at all: the program
# never runs, so it writes nothing to its standard output (every test program
# here writes there before its first test), and the exit status is a failure.
# Only such a start is tried once more. A program that ran and failed, even
# one that failed only this once, fails at once: a flaky test shows as one.
wine=$1
shift
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT

# Nothing on standard output, and on standard error at most Wine's own
# lines ("wine: ...", "0024:err:module:..."): the program did not start.
not_started() {
  [ "$1" -ne 0 ] && [ ! -s "$out" ] &&
    ! grep -Eqv '^(wine|[0-9a-f]+:(err|fixme|warn|trace):|(err|fixme|warn|trace):)' "$err"
}

"$wine" "$@" >"$out" 2>"$err"
status=$?
if not_started "$status"; then
  cat "$err" >&2
  echo "wine-test.sh: Wine did not start $1 (exit status $status, no output): starting it once more" >&2
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
