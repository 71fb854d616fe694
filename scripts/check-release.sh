#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLL as a security reviewer and a packager receive it, checked from outside:
#   - the PE's mitigations: DYNAMIC_BASE with relocations, NX_COMPAT, NO_SEH, no load configuration
#     (so no SafeSEH table or Control Flow Guard claimed), the exports and imports of
#     tests/abi/checkExports.sh, and a stack protector whose guard and failure are the DLL's own;
#   - what the image holds writable: .data and .bss, symbol by symbol, no code pointer among them;
#   - two builds from two source folders into two build folders, compared byte for byte: the DLL,
#     its debug file, both import libraries and the release zip.
# Usage: scripts/check-release.sh [BUILD_ROOT] [PRESET...]   (default: win32 and win64, each where
# its MinGW compiler is installed; works in BUILD_ROOT/release-PRESET, emptied first). Each preset
# is reported as a suite of ./check's table. SOURCE_DATE_EPOCH, when unset, is the last commit's.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
ROOT_DIR=$(buildRootOf "${1:-}") || exit 1
shift $(($# > 0 ? 1 : 0))
PRESETS=("$@")
[ ${#PRESETS[@]} -ne 0 ] || PRESETS=(win32 win64)

fail() {
  echo "check-release: $PRESET: $*" >&2
  exit 1
}
say() { echo "check-release: $PRESET: $*"; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$QX_ROOT" log -1 --format=%ct 2>/dev/null || echo 1700000000)
fi
export SOURCE_DATE_EPOCH

# PRESET: every check of one DLL, in a subshell of its own, so that a failure ends only that one.
checkPreset() (
set -e
PRESET=$1
WORK=$ROOT_DIR/release-$PRESET
rm -rf "$WORK"
mkdir -p "$WORK"

# FOLDER: the tree as it stands (committed or not) copied to FOLDER/qxungz, built there with the
# preset, and packed.
buildCopy() {
  local folder=$1
  mkdir -p "$folder/qxungz"
  (cd "$QX_ROOT" && git ls-files -z --cached --others --exclude-standard | sort -zu | xargs -0 cp --parents -t "$folder/qxungz") ||
    fail "copying the tree to $folder failed"
  runLogged "$folder/configure.log" cmake -S "$folder/qxungz" --preset "$PRESET" -B "$folder/build" \
    -DQXUNGZ_BUILD_TESTS=OFF || fail "configuring in $folder failed"
  buildTree "$folder/build" || fail "building in $folder failed"
  runLogged "$folder/cpack.log" cpack -G ZIP --config "$folder/build/CPackConfig.cmake" -B "$folder/package" ||
    fail "cpack in $folder failed"
}
FIRST=$WORK/a
SECOND=$WORK/second-folder/b
buildCopy "$FIRST"
buildCopy "$SECOND"

BUILD=$FIRST/build
DLL=$BUILD/qxungz.dll
NM=$(sed -n "s/^CMAKE_NM:[A-Z]*=//p" "$BUILD/CMakeCache.txt")
OBJDUMP=${NM%nm}objdump # the toolchain names it beside nm, not in the cache
[ -f "$DLL" ] || fail "no DLL at $DLL"

# --- Mitigations, from the headers.
sh "$QX_ROOT/tests/abi/checkExports.sh" pe "$OBJDUMP" "$NM" "$DLL" "$BUILD/libqxungz.dll.a" "${MACHINE[$PRESET]}" | sed "s/^/check-release: $PRESET: /" ||
  fail "exports or imports"
headers=$("$OBJDUMP" -p "$DLL")
wanted="DYNAMIC_BASE NX_COMPAT"
# PE32: no exception handler, so NO_SEH rather than a SafeSEH table; PE32+: a 64-bit address space.
if echo "$headers" | grep -q '^Magic[[:space:]]*010b'; then wanted="$wanted NO_SEH"; else wanted="$wanted HIGH_ENTROPY_VA"; fi
for flag in $wanted; do
  echo "$headers" | grep -qE "^[[:space:]]+$flag\$" || fail "DllCharacteristics lack $flag"
done
"$OBJDUMP" -h "$DLL" | grep -q ' \.reloc ' || fail "no .reloc section: DYNAMIC_BASE cannot move the image"
loadConfig=$(echo "$headers" | awk '/Load Configuration Directory/ {print $3 $4}')
[[ $loadConfig =~ ^0+$ ]] || fail "a load configuration directory ($loadConfig), which claims what this check does not know"
say "DllCharacteristics: $(echo "$headers" | sed -n 's/^DllCharacteristics[[:space:]]*//p')" \
  "$(echo "$headers" | awk '/^DllCharacteristics/ {on = 1; next} on && /^[[:space:]]+[A-Z_]+$/ {printf "%s ", $1; next} {on = 0}')"

DEBUG=$DLL.debug
symbols=$("$NM" --defined-only "$DEBUG")
# The guard is the DLL's own, and the protected functions check it.
echo "$symbols" | grep -qE ' D _?__stack_chk_guard$' || fail "no stack guard of the DLL's own"
echo "$symbols" | grep -qE ' T _?__stack_chk_fail$' || fail "no stack guard failure of the DLL's own"
failure=$(echo "$symbols" | awk '$2 == "T" && $3 ~ /^_?__stack_chk_fail$/ {sub(/^0+/, "", $1); print $1}')
checked=$("$OBJDUMP" -d "$DLL" | grep -cE "(call|j[a-z]+) +0x0*$failure\$" || true)
[ "$checked" -gt 0 ] || fail "no function checks the stack guard"
say "stack protector: $checked checks of the DLL's own guard, no import for it"

# Writable data, symbol by symbol: the guard and the processor features, nothing else.
writable=$(echo "$symbols" | awk '$2 ~ /^[dDbB]$/ && $3 !~ /^\./ && $3 !~ /^_*(data|bss)_(start|end)__$/ {print $3}' | sort -u)
# (32-bit names carry the leading underscore of the C ABI.)
unexpected=$(echo "$writable" | grep -vxE '_?(__stack_chk_guard|_ZN6qxungz12_GLOBAL__N_113knownFeaturesE)' || true)
[ -z "$unexpected" ] || fail "writable symbols beyond the guard and the processor features: $(echo $unexpected)"
say "writable symbols: $(echo $writable)"

# --- Two folders, the same bytes.
differ=0
for file in qxungz.dll qxungz.dll.debug libqxungz.dll.a qxungz.lib; do
  [ -f "$FIRST/build/$file" ] || fail "no $file in the build"
  if cmp -s "$FIRST/build/$file" "$SECOND/build/$file"; then
    say "$file: the same in both folders ($(wc -c <"$FIRST/build/$file") bytes)"
  else
    say "$file: DIFFERS between $FIRST/build and $SECOND/build"
    differ=1
  fi
done
zips=("$FIRST"/package/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no zip"
zip=$(basename "${zips[0]}")
if cmp -s "$FIRST/package/$zip" "$SECOND/package/$zip"; then
  say "$zip: the same in both folders"
else
  say "$zip: DIFFERS between the folders"
  differ=1
fi
[ $differ = 0 ] || fail "the builds differ"
say "passed"
)

declare -A TRIPLE=([win32]=i686-w64-mingw32 [win64]=x86_64-w64-mingw32)
declare -A MACHINE=([win32]=i686 [win64]=x86_64)
status=0
for PRESET in "${PRESETS[@]}"; do
  suite="release DLL $PRESET: mitigations, two builds byte for byte"
  compiler=${TRIPLE[$PRESET]:-unknown}-g++-win32
  if ! command -v "$compiler" >/dev/null 2>&1; then
    reportSuite "$suite" "not here" "$compiler is not installed"
    [ "$PRESET" = win32 ] && status=1 # the real target is never optional
    continue
  fi
  if checkPreset "$PRESET"; then
    reportSuite "$suite" native
  else
    reportSuite "$suite" failed
    status=1
  fi
done
exit $status
