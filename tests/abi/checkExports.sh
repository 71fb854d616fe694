#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built library shows a loader: its format, its exports and what it imports.
#   checkExports.sh pe OBJDUMP DLL IMPORT_LIBRARY
#   checkExports.sh elf READELF NM SHARED_OBJECT
set -u
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

checkPe() {
    objdump=$1 dll=$2 importLibrary=$3
    [ "$(basename "$dll")" = qxungz.dll ] || fail "the DLL is named $(basename "$dll"), not qxungz.dll"
    [ -s "$importLibrary" ] || fail "no import library at $importLibrary"
    headers=$("$objdump" -p "$dll") || { fail "$objdump -p $dll failed"; return; }
    echo "$headers" | grep -q '^Magic[[:space:]]*010b' || fail "not a PE32 (32-bit) image"
    echo "$headers" | grep -q 'i386' || fail "not an i386 image"

    ordinals=$(echo "$headers" | awk '/^Export Address Table --/ {on = 1; next}
        on && /^[[:space:]]*\[/ {s = $0; sub(/.*\+base\[[[:space:]]*/, "", s); sub(/\].*/, "", s); print s; next}
        on {on = 0}')
    names=$(echo "$headers" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
        on && /^[[:space:]]*\[/ {print $NF; next}
        on {on = 0}')
    [ "$ordinals" = 10 ] || fail "exported ordinals are [$(echo $ordinals)], expected only 10"
    [ "$names" = qxUnGz ] || fail "exported names are [$(echo $names)], expected only qxUnGz"

    imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$imports" ] || fail "no imports found"
    for name in $imports; do
        case $(echo "$name" | tr '[:upper:]' '[:lower:]') in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
        *) fail "imports $name, which is not a system DLL" ;;
        esac
    done
    echo "exports: ordinal $(echo $ordinals) name $(echo $names); imports: $(echo $imports)"
}

checkElf() {
    readelf=$1 nm=$2 library=$3
    case $(basename "$library") in
    libqxungz.so | libqxungz.so.*) ;;
    *) fail "the library is named $(basename "$library"), not libqxungz.so" ;;
    esac
    header=$("$readelf" -h "$library") || { fail "$readelf -h $library failed"; return; }
    echo "$header" | grep -q 'Class:[[:space:]]*ELF32$' || fail "not ELF32"
    echo "$header" | grep -q 'Machine:[[:space:]]*Intel 80386$' || fail "not i386"
    echo "$header" | grep -q 'Type:[[:space:]]*DYN' || fail "not a shared object"
    defined=$("$nm" -D --defined-only "$library" | awk '{print $NF}')
    [ "$defined" = qxUnGz ] || fail "exported symbols are [$(echo $defined)], expected only qxUnGz"
    type=$("$nm" -D --defined-only "$library" | awk '$NF == "qxUnGz" {print $2}')
    [ "$type" = T ] || fail "qxUnGz is of type '$type', expected T (code)"
    echo "ELF32 i386; exports: $(echo $defined)"
}

if [ $# -ne 4 ]; then
    echo "usage: $0 pe OBJDUMP DLL IMPORT_LIBRARY | elf READELF NM SHARED_OBJECT" >&2
    exit 2
fi
case $1 in
pe) checkPe "$2" "$3" "$4" ;;
elf) checkElf "$2" "$3" "$4" ;;
*)
    echo "unknown kind '$1'" >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ]
