#!/usr/bin/env bash
# Builds everything and runs every test, on a fresh Debian 12 machine too:
#   1. installs the Debian packages that are missing,
#   2. builds build/ and runs all tests (engine, tool, installer window,
#      the Ansible playbook of deploy/ansible against this machine), then
#      builds the Debian package and checks it and the installed library
#      (scripts/test-packages.sh),
#   3. builds build-asan/ with AddressSanitizer and UBSan and runs them again,
#      and the engine's tests once more with ThreadSanitizer (build-tsan/):
#      large files are read and scanned by several threads,
#   4. fuzzes the engine against a model of the format for a bounded time
#      (OXU_FUZZ_SECONDS, default 60) with clang's libFuzzer,
#   5. cross-builds the engine, the installer core and the installer window
#      for Windows, runs their tests under Wine and clicks the window through.
# Set OXU_SKIP_WINDOWS=1, OXU_SKIP_SANITIZE=1 or OXU_SKIP_FUZZ=1 to leave a stage out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          qt6-base-dev qt6-base-dev-tools xvfb xauth fonts-dejavu-core
          help2man lintian pkg-config ansible)
[ "${OXU_SKIP_WINDOWS:-0}" = 1 ] || packages+=(g++-mingw-w64-x86-64-posix wine64 wine fonts-wine xdotool imagemagick)
[ "${OXU_SKIP_FUZZ:-0}" = 1 ] || packages+=(clang libclang-rt-14-dev)
scripts/install-packages.sh "${packages[@]}"

# Tests never touch the user's own drive map or runtime folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export OXU_DRIVES="$scratch/drives"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$OXU_DRIVES" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

# Each stage's folder, options, targets and test settings are a preset of
# CMakePresets.json (cmake --list-presets).
configure() {  # preset
  cmake --preset "$1" > "$scratch/configure.log" || { cat "$scratch/configure.log"; exit 1; }
}

run_suite() {  # preset, its folder
  echo "== building $2"
  configure "$1"
  cmake --build --preset "$1" -j "$jobs"
  echo "== testing $2"
  ctest --preset "$1" -j "$jobs"
}

run_suite default build
scripts/test-packages.sh build
if [ "${OXU_SKIP_SANITIZE:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite asan build-asan
  echo "== building build-tsan"
  configure tsan
  cmake --build --preset tsan -j "$jobs"
  echo "== testing build-tsan (engine)"
  # g++ 12's ThreadSanitizer cannot run with the wider address randomisation
  # of newer kernels (vm.mmap_rnd_bits 32): run without it where allowed.
  tsan_run=(build-tsan/bin/databank_tests --gtest_brief=1)
  if setarch "$(uname -m)" -R true 2>/dev/null; then tsan_run=(setarch "$(uname -m)" -R "${tsan_run[@]}"); fi
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "${tsan_run[@]}"
fi
if [ "${OXU_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzzing for ${OXU_FUZZ_SECONDS:-60} s"
  configure fuzz
  cmake --build --preset fuzz -j "$jobs"
  mkdir -p "$scratch/corpus"
  cp tests/fuzz/corpus/* "$scratch/corpus/"
  build-fuzz/bin/databank_fuzz -max_total_time="${OXU_FUZZ_SECONDS:-60}" -max_len=512 -print_final_stats=1 \
    "$scratch/corpus" > "$scratch/fuzz.log" 2>&1 || { tail -n 60 "$scratch/fuzz.log"; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done" "$scratch/fuzz.log" || true
fi
if [ "${OXU_SKIP_WINDOWS:-0}" != 1 ] && [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
echo "== all tests passed"
