#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library and the tool as a distribution packages them, checked from outside:
#   - built and tested with dpkg-buildflags' defaults (hardening=+all, which maps the source
#     folder's name away) and CMAKE_BUILD_TYPE=None, as a package build does;
#   - installed with DESTDIR into prefix /usr: ungz without RUNPATH or RPATH, qxUnGz the one symbol,
#     under the version node QXUNGZ_1, and pkg-config giving the system's own directories nothing
#     but -lqxungz;
#   - BUILD_SHARED_LIBS=OFF: libqxungz.a alone, which a C host links with what pkg-config says.
# Usage: scripts/check-distribution.sh [BUILD_ROOT]   (works in BUILD_ROOT/distribution, emptied first)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
WORK=$(buildRootOf "${1:-}")/distribution
rm -rf "$WORK"
mkdir -p "$WORK"

fail() {
  echo "check-distribution: $*" >&2
  exit 1
}
say() { echo "check-distribution: $*"; }
command -v dpkg-buildflags >/dev/null || fail "dpkg-buildflags is missing (package dpkg-dev)"

# The flags are asked for in the source folder, as a package build does, so that the prefix map
# names it.
eval "$(cd "$QX_ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
case $CXXFLAGS in *-ffile-prefix-map=*) ;; *) fail "dpkg-buildflags gave no -ffile-prefix-map: $CXXFLAGS" ;; esac
MULTIARCH=$(gcc -print-multiarch 2>/dev/null || true)
LIBDIR=lib${MULTIARCH:+/$MULTIARCH}
PACKAGE=(-DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$LIBDIR"
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

say "building and testing with: $CXXFLAGS $LDFLAGS"
runLogged "$WORK/shared.configure.log" cmake -S "$QX_ROOT" -B "$WORK/shared" "${PACKAGE[@]}" ||
  fail "configuring failed"
buildTree "$WORK/shared" || fail "building failed"
(cd "$WORK/shared" && ctest -j"${CTEST_PARALLEL_LEVEL:-$QX_JOBS}" --output-on-failure >"$WORK/shared.test.log" 2>&1) || {
  grep -E 'tests passed|Failed|\*\*\*' "$WORK/shared.test.log" | tail -40
  fail "tests failed under the distribution's flags (log in $WORK/shared.test.log)"
}
grep -E 'tests passed' "$WORK/shared.test.log" | sed 's/^/check-distribution: /'
# A test that skipped for want of its data would be a check that cannot fail. (The folded CRC's
# test skips on a processor without carry-less multiply, which says nothing of the data.)
skipped=$(grep -E 'Test +#[0-9]+: .*(\*\*\*Skipped|Not Run)' "$WORK/shared.test.log" | grep -v ' Crc' || true)
[ -z "$skipped" ] || fail "tests were skipped or not run: $skipped"

STAGE=$WORK/stage
DESTDIR=$STAGE cmake --install "$WORK/shared" >/dev/null || fail "installing failed"
UNGZ=$STAGE/usr/bin/ungz
[ -x "$UNGZ" ] || fail "ungz not installed in /usr/bin"
if readelf -d "$UNGZ" | grep -E 'RUNPATH|RPATH'; then fail "ungz carries a run path"; fi
say "ungz: no RUNPATH, no RPATH"
LIBRARY=$STAGE/usr/$LIBDIR/libqxungz.so.1
[ -f "$LIBRARY" ] || fail "no $LIBDIR/libqxungz.so.1"
if readelf -d "$LIBRARY" | grep -E 'RUNPATH|RPATH'; then fail "libqxungz.so.1 carries a run path"; fi
# Every defined dynamic symbol but the version node itself: qxUnGz, default version QXUNGZ_1.
symbols=$(readelf --dyn-syms -W "$LIBRARY" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" && $8 !~ /^QXUNGZ_1$/ {print $8}')
[ "$symbols" = "qxUnGz@@QXUNGZ_1" ] || fail "libqxungz.so.1 exports [$(echo $symbols)], expected qxUnGz@@QXUNGZ_1"
say "libqxungz.so.1 exports qxUnGz@@QXUNGZ_1 alone"

PC=$STAGE/usr/$LIBDIR/pkgconfig/qxungz.pc
[ -f "$PC" ] || fail "qxungz.pc not installed in $LIBDIR/pkgconfig"
grep -qx 'prefix=/usr' "$PC" || fail "qxungz.pc does not name prefix /usr: $(grep '^prefix=' "$PC")"
# pkg-config reads the file where the package put it; the flags are those of /usr.
flags=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$STAGE/usr/$LIBDIR/pkgconfig" pkg-config --cflags --libs qxungz)
[ "$(echo $flags)" = "-lqxungz" ] || fail "pkg-config gives [$flags], expected -lqxungz alone"
say "qxungz.pc: prefix=/usr, pkg-config --cflags --libs gives: $flags"

# --- The static library.
runLogged "$WORK/static.configure.log" cmake -S "$QX_ROOT" -B "$WORK/static" "${PACKAGE[@]}" -DBUILD_SHARED_LIBS=OFF \
  -DQXUNGZ_BUILD_TESTS=OFF -DQXUNGZ_BUILD_TOOLS=OFF || fail "configuring the static library failed"
buildTree "$WORK/static" || fail "building the static library failed"
STATIC_STAGE=$WORK/static-stage
DESTDIR=$STATIC_STAGE cmake --install "$WORK/static" >/dev/null || fail "installing the static library failed"
ARCHIVE=$STATIC_STAGE/usr/$LIBDIR/libqxungz.a
[ -f "$ARCHIVE" ] || fail "BUILD_SHARED_LIBS=OFF installed no $LIBDIR/libqxungz.a"
[ -z "$(find "$STATIC_STAGE" -name 'libqxungz.so*')" ] || fail "BUILD_SHARED_LIBS=OFF installed a shared library too"
python3 - "$WORK/sample.gz" "$WORK/sample" <<'PY'
import gzip, sys
data = b"".join(b"line %d of the static host\n" % i for i in range(3000))
open(sys.argv[2], "wb").write(data)
open(sys.argv[1], "wb").write(gzip.compress(data, 6))
PY
# What a static link takes, by pkg-config; the staged /usr given by hand, as it is not installed.
staticFlags=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$STATIC_STAGE/usr/$LIBDIR/pkgconfig" pkg-config --libs --static qxungz)
# shellcheck disable=SC2086 # the flags are words
cc -o "$WORK/static-host" "$QX_ROOT/tests/consumer/consumer.c" -I"$STATIC_STAGE/usr/include" \
  -L"$STATIC_STAGE/usr/$LIBDIR" $staticFlags -static-libgcc || fail "a C host does not link libqxungz.a"
if readelf -d "$WORK/static-host" | grep -q 'libqxungz'; then fail "the static host needs a shared libqxungz"; fi
"$WORK/static-host" "$WORK/sample.gz" "$WORK/static-out" >/dev/null || fail "the static host: result $?"
cmp -s "$WORK/sample" "$WORK/static-out" || fail "the static host's output differs"
say "libqxungz.a: a C host linked with it decoded exactly"
say "passed"
