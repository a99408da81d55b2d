#!/usr/bin/env bash
# Builds the Debian package from build/ and proves the installed forms work:
#   - `cpack -G DEB`, checked by lintian (no errors);
#   - the engine as a library: `cmake --install` into a scratch prefix, and
#     tests/consumer configured, built and run against it (CMake package),
#     plus one compile through the pkg-config file;
#   - in CI (CI=true) or with OXU_TEST_DEB_INSTALL=1: the package installed with
#     apt-get, `databank --version` and `oxu-install --help` run from /usr/bin,
#     the consumer built against /usr, and the package removed again.
#   scripts/test-packages.sh [BUILD]      (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export OXU_DRIVES="$scratch/drives"
mkdir -p "$OXU_DRIVES/c:/data"

echo "== packaging $build"
rm -f "$build"/oxu_*.deb
(cd "$build" && cpack -G DEB > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$build"/oxu_*.deb)
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" > /dev/null 2>&1 || { echo "lintian reports errors"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/databank ./usr/bin/oxu-install ./usr/bin/oxu-installer ./usr/share/man/man1/databank.1.gz \
         ./usr/share/man/man1/oxu-install.1.gz ./usr/share/doc/oxu/README.md ./usr/share/doc/oxu/copyright \
         ./usr/include/oxu/databank/databank.h ./usr/include/oxu/databank/text.h \
         ./usr/include/oxu/platform/platform.h; do
  grep -q " $f\$" <<<"$contents" || { echo "missing from the package: $f"; exit 1; }
done
# The engine's contract only: no header of its insides (line_reader.h, cache_ring.h, ...).
extra=$(grep -oE "usr/include/oxu/.*\.h$" <<<"$contents" |
        grep -vxE "usr/include/oxu/(databank/databank|databank/text|platform/platform)\.h" || true)
[ -z "$extra" ] || { echo "the package holds the engine's internals: $extra"; exit 1; }

consumer_check() {  # prefix
  local prefix=$1 out="$scratch/consumer-$(basename "$1")"
  cmake -S "$root/tests/consumer" -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/consumer.log" 2>&1 ||
    { cat "$scratch/consumer.log"; exit 1; }
  cmake --build "$out" > "$scratch/consumer.log" 2>&1 || { cat "$scratch/consumer.log"; exit 1; }
  [ "$("$out/consumer" 'C:\data\consumer')" = blue ] || { echo "consumer against $prefix failed"; exit 1; }
  echo "consumer against $prefix: ok"
}

echo "== the engine as a library"
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
consumer_check "$scratch/prefix"
pc_dir=$(dirname "$(find "$scratch/prefix" -name oxu.pc | head -n 1)")
# shellcheck disable=SC2046
g++ -std=c++20 "$root/tests/consumer/main.cpp" -o "$scratch/consumer-pc" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs --static oxu)
[ "$("$scratch/consumer-pc" 'C:\data\pkgconfig')" = blue ] || { echo "pkg-config consumer failed"; exit 1; }
echo "consumer through pkg-config: ok"

if [ "${CI:-}" = true ] || [ "${OXU_TEST_DEB_INSTALL:-0}" = 1 ]; then
  echo "== installing $(basename "$deb")"
  sudo=""; [ "$(id -u)" = 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; exit 1; }
  trap 'DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq oxu > /dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  /usr/bin/databank --version
  /usr/bin/oxu-install --help > /dev/null
  /usr/bin/oxu-install --version
  consumer_check /usr
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq oxu > /dev/null
  [ ! -e /usr/bin/databank ] || { echo "the package left /usr/bin/databank"; exit 1; }
  echo "installed, run and removed"
fi
echo "== packages passed"
