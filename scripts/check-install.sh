#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library as each kind of consumer takes it, every host built from tests/consumer and run on a
# sample member:
#   - installed with `cmake --install --prefix` somewhere else than configured, then
#     find_package(qxungz) and pkg-config (qxungz.pc naming that prefix, and found by
#     `pkg-config --define-prefix` after the prefix moved);
#   - the build tree's own export (qxungz_DIR pointing at the build);
#   - add_subdirectory of the source tree;
#   - absolute CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR, as GNUInstallDirs allows;
#   - the installed header as strict C89 to C17 and C++98 to C++20.
# Usage: scripts/check-install.sh [BUILD_ROOT]   (works in BUILD_ROOT/install, emptied first)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROOT=$QX_ROOT
WORK=$(buildRootOf "${1:-}")/install
rm -rf "$WORK"
mkdir -p "$WORK"
CONSUMER=$ROOT/tests/consumer
STRICT=(-pedantic-errors -Wall -Wextra -Werror)

fail() {
  echo "check-install: $*" >&2
  exit 1
}
# The library from the release preset, without its suites: ARGS override the preset.
configureLibrary() { configurePreset release "$1" -DQXUNGZ_BUILD_TESTS=OFF "${@:2}" || fail "configuring $1 failed"; }
configure() { runLogged "$WORK/configure.log" cmake "$@" || fail "configuring failed: $*"; }
build() { buildTree "$1" || fail "building $1 failed"; }

python3 - "$WORK/sample.gz" "$WORK/sample" <<'PY'
import gzip, sys
data = b"".join(b"line %d of the consumer test\n" % i for i in range(5000))
open(sys.argv[2], "wb").write(data)
open(sys.argv[1], "wb").write(gzip.compress(data, 6))
PY

# decodes the sample with a host and compares; LD_LIBRARY_PATH for the hosts that carry no run path
runHost() {
  local name=$1 host=$2 libdir=$3
  rm -f "$WORK/out"
  LD_LIBRARY_PATH="$libdir" "$host" "$WORK/sample.gz" "$WORK/out" >/dev/null || fail "$name: result $?"
  cmp -s "$WORK/sample" "$WORK/out" || fail "$name: output differs"
  echo "check-install: $name: decoded exactly"
}

# --- Installed, into a prefix other than the configured one.
configureLibrary "$WORK/build" -DCMAKE_INSTALL_PREFIX="$WORK/configured-prefix"
build "$WORK/build"
PREFIX=$WORK/prefix
cmake --install "$WORK/build" --prefix "$PREFIX" >/dev/null
[ ! -e "$WORK/configured-prefix" ] || fail "the install went to the configured prefix"

LIBDIR=$(dirname "$(find "$PREFIX" -name 'libqxungz.so.1' | head -1)")
[ -L "$LIBDIR/libqxungz.so" ] && [ -e "$LIBDIR/libqxungz.so.1" ] || fail "no versioned soname installed"
readelf -d "$LIBDIR/libqxungz.so.1" | grep -q 'SONAME.*libqxungz.so.1' || fail "soname is not libqxungz.so.1"
[ -x "$PREFIX/bin/ungz" ] || fail "ungz not installed"
[ -f "$PREFIX/include/qxungz.h" ] || fail "header not installed"
cmp -s "$ROOT/LICENSE" "$PREFIX/share/licenses/qxungz/LICENSE" || fail "licence not installed"
"$PREFIX/bin/ungz" --version >/dev/null || fail "the installed ungz does not find its library"

configure -S "$CONSUMER" -B "$WORK/consumer-package" -DCMAKE_PREFIX_PATH="$PREFIX"
build "$WORK/consumer-package"
runHost "find_package, installed" "$WORK/consumer-package/consumer" "$LIBDIR"

export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
[ "$(pkg-config --variable=includedir qxungz)" -ef "$PREFIX/include" ] || fail "qxungz.pc: includedir is not in the prefix"
[ "$(pkg-config --modversion qxungz)" = "$(sed -n 's/^Version: //p' "$PKG_CONFIG_PATH/qxungz.pc")" ] ||
  fail "qxungz.pc: version"
# shellcheck disable=SC2046 # the flags are words
cc "${STRICT[@]}" -o "$WORK/consumer-pkgconfig" "$CONSUMER/consumer.c" $(pkg-config --cflags --libs qxungz)
runHost "pkg-config, installed" "$WORK/consumer-pkgconfig" "$LIBDIR"

# qxungz.pc names the prefix given to --install, and the prefix of a configured one is nowhere.
grep -qx "prefix=$PREFIX" "$PKG_CONFIG_PATH/qxungz.pc" || fail "qxungz.pc: $(grep '^prefix=' "$PKG_CONFIG_PATH/qxungz.pc")"
if grep -rq configured-prefix "$PREFIX"; then fail "the configured prefix is named in $(grep -rl configured-prefix "$PREFIX")"; fi

# The whole prefix moved once more: pkg-config finds it from the file's place when asked to.
mv "$PREFIX" "$WORK/moved-prefix"
PKG_CONFIG_PATH=${LIBDIR/#$PREFIX/$WORK/moved-prefix}/pkgconfig
# shellcheck disable=SC2046
cc "${STRICT[@]}" -o "$WORK/consumer-moved" "$CONSUMER/consumer.c" $(pkg-config --define-prefix --cflags --libs qxungz)
runHost "pkg-config, prefix moved" "$WORK/consumer-moved" "${LIBDIR/#$PREFIX/$WORK/moved-prefix}"
mv "$WORK/moved-prefix" "$PREFIX"
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig

# The header alone, in every language mode a host might use.
for std in c89 c99 c11 c17; do
  # shellcheck disable=SC2046
  cc -std=$std "${STRICT[@]}" -o "$WORK/consumer-$std" "$CONSUMER/consumer.c" $(pkg-config --cflags --libs qxungz) ||
    fail "the header as $std"
done
for std in c++98 c++11 c++17 c++20; do
  # shellcheck disable=SC2046
  c++ -x c++ -std=$std "${STRICT[@]}" -o "$WORK/consumer-$std" "$CONSUMER/consumer.c" -x none \
    $(pkg-config --cflags --libs qxungz) || fail "the header as $std"
done
runHost "header as C89" "$WORK/consumer-c89" "$LIBDIR"
runHost "header as C++98" "$WORK/consumer-c++98" "$LIBDIR"

# --- The build tree's export.
configure -S "$CONSUMER" -B "$WORK/consumer-build-tree" -Dqxungz_DIR="$WORK/build"
build "$WORK/consumer-build-tree"
runHost "find_package, build tree" "$WORK/consumer-build-tree/consumer" "$WORK/build"

# --- Embedded with add_subdirectory.
configure -S "$CONSUMER" -B "$WORK/consumer-subdirectory" -DQXUNGZ_CONSUMER_SOURCE="$ROOT" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
build "$WORK/consumer-subdirectory"
runHost "add_subdirectory" "$WORK/consumer-subdirectory/consumer" "$WORK/consumer-subdirectory/qxungz"

# --- Absolute install directories are written into the package as they are. Outside the source
# tree, since CMake refuses an installed include directory inside it.
ABSOLUTE=$(mktemp -d "${TMPDIR:-/tmp}/qxungz-absolute.XXXXXX")
trap 'rm -rf "$ABSOLUTE"' EXIT
configureLibrary "$WORK/build-absolute" -DCMAKE_INSTALL_PREFIX="$WORK/absolute-prefix" \
  -DCMAKE_INSTALL_LIBDIR="$ABSOLUTE/lib64" -DCMAKE_INSTALL_INCLUDEDIR="$ABSOLUTE/include"
build "$WORK/build-absolute"
cmake --install "$WORK/build-absolute" >/dev/null
export PKG_CONFIG_PATH=$ABSOLUTE/lib64/pkgconfig
[ "$(pkg-config --variable=libdir qxungz)" = "$ABSOLUTE/lib64" ] || fail "qxungz.pc: absolute libdir"
[ "$(pkg-config --variable=includedir qxungz)" = "$ABSOLUTE/include" ] || fail "qxungz.pc: absolute includedir"
# shellcheck disable=SC2046
cc "${STRICT[@]}" -o "$WORK/consumer-absolute" "$CONSUMER/consumer.c" $(pkg-config --cflags --libs qxungz)
runHost "pkg-config, absolute directories" "$WORK/consumer-absolute" "$ABSOLUTE/lib64"
configure -S "$CONSUMER" -B "$WORK/consumer-absolute-package" -DCMAKE_PREFIX_PATH="$WORK/absolute-prefix" \
  -Dqxungz_DIR="$ABSOLUTE/lib64/cmake/qxungz"
build "$WORK/consumer-absolute-package"
runHost "find_package, absolute directories" "$WORK/consumer-absolute-package/consumer" "$ABSOLUTE/lib64"
"$WORK/absolute-prefix/bin/ungz" --version >/dev/null || fail "ungz does not find its library in an absolute libdir"

echo "check-install: every consumer passed"
