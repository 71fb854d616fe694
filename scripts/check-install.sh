#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into a temporary prefix and builds a C host against it with find_package and with pkg-config.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build-check/install}
rm -rf "$WORK"
mkdir -p "$WORK"
PREFIX=$WORK/prefix

cmake -S "$ROOT" -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQXUNGZ_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
cmake --build "$WORK/build" -j"$(nproc)" >/dev/null
cmake --install "$WORK/build" >/dev/null

LIBDIR=$(dirname "$(find "$PREFIX" -name 'libqxungz.so.1' | head -1)")
[ -L "$LIBDIR/libqxungz.so" ] && [ -e "$LIBDIR/libqxungz.so.1" ] || { echo "no versioned soname installed"; exit 1; }
readelf -d "$LIBDIR/libqxungz.so.1" | grep -q 'SONAME.*libqxungz.so.1' || { echo "soname is not libqxungz.so.1"; exit 1; }
[ -x "$PREFIX/bin/ungz" ] || { echo "ungz not installed"; exit 1; }
[ -f "$PREFIX/include/qxungz.h" ] || { echo "header not installed"; exit 1; }

cmake -S "$ROOT/tests/consumer" -B "$WORK/consumer-cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/consumer-cmake" >/dev/null
PKG_CONFIG_PATH="$LIBDIR/pkgconfig" cc -Wall -Werror -o "$WORK/consumer-pkgconfig" "$ROOT/tests/consumer/consumer.c" \
  $(PKG_CONFIG_PATH="$LIBDIR/pkgconfig" pkg-config --cflags --libs qxungz)

python3 - "$WORK/sample.gz" "$WORK/sample" <<'PY'
import gzip, sys
data = b"".join(b"line %d of the consumer test\n" % i for i in range(5000))
open(sys.argv[2], "wb").write(data)
open(sys.argv[1], "wb").write(gzip.compress(data, 6))
PY
for host in "$WORK/consumer-cmake/consumer" "$WORK/consumer-pkgconfig"; do
  rm -f "$WORK/out"
  LD_LIBRARY_PATH="$LIBDIR" "$host" "$WORK/sample.gz" "$WORK/out"
  cmp "$WORK/sample" "$WORK/out"
  echo "$(basename "$host"): decoded exactly"
done
