#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built library shows a loader: its format, its exports and what it imports.
#   checkExports.sh pe OBJDUMP NM DLL IMPORT_LIBRARY [MACHINE]   MACHINE: i686 (default) or x86_64
#   checkExports.sh elf READELF NM SHARED_OBJECT
set -u
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# What the DLL may import: KERNEL32 for its entry point, and from the C run time only what the
# library calls. Anything else came from start-up code or the C++ run time.
ALLOWED_IMPORTS="kernel32.dll:DisableThreadLibraryCalls crt:calloc crt:malloc crt:free crt:_open crt:_write crt:_close
crt:remove crt:memcpy crt:memmove crt:memset"
# Symbols of the C++ run time, libgcc's unwinder and the C run time's DLL start-up code.
RUNTIME_SYMBOLS='__cxa_|__gxx_|_Unwind_|__register_frame|__deregister_frame|_Zn[wa]|_Zd[la]|_ZSt|_ZNSt|_ZNKSt|__gnu_cxx|__mingw|_initterm|atexit|__dyn_tls|DllMainCRTStartup|_pei386_runtime_relocator'
MAX_DLL_BYTES=65536

checkPe() {
    objdump=$1 nm=$2 dll=$3 importLibrary=$4 machine=$5
    # The 32-bit symbol carries the standard-call decoration, the 64-bit one none.
    case $machine in
    i686) magic=010b format=pei-i386 symbol='_qxUnGz@16' ;;
    x86_64) magic=020b format=pei-x86-64 symbol='qxUnGz' ;;
    *) fail "unknown machine $machine" && return ;;
    esac
    [ "$(basename "$dll")" = qxungz.dll ] || fail "the DLL is named $(basename "$dll"), not qxungz.dll"
    [ -s "$importLibrary" ] || fail "no import library at $importLibrary"
    headers=$("$objdump" -p "$dll") || { fail "$objdump -p $dll failed"; return; }
    echo "$headers" | grep -q "^Magic[[:space:]]*$magic" || fail "not a $machine image (PE magic $magic)"
    echo "$headers" | grep -q "file format $format\$" || fail "not of the format $format"

    ordinals=$(echo "$headers" | awk '/^Export Address Table --/ {on = 1; next}
        on && /^[[:space:]]*\[/ {s = $0; sub(/.*\+base\[[[:space:]]*/, "", s); sub(/\].*/, "", s); print s; next}
        on {on = 0}')
    names=$(echo "$headers" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
        on && /^[[:space:]]*\[/ {print $NF; next}
        on {on = 0}')
    [ "$ordinals" = 10 ] || fail "exported ordinals are [$(echo $ordinals)], expected only 10"
    [ "$names" = qxUnGz ] || fail "exported names are [$(echo $names)], expected only qxUnGz"

    # One line per imported function: dll:name, the DLL name in lower case.
    imports=$(echo "$headers" | awk '/^[[:space:]]*DLL Name: / {dll = tolower($NF); next}
        dll != "" && /^\t[0-9a-f]+\t *[0-9]+ +[^ ]+$/ {print dll ":" $NF; next}
        /^$/ {next}
        /^[^\t]/ {dll = ""}')
    [ -n "$imports" ] || fail "no imports found"
    for import in $imports; do
        from=${import%%:*} name=${import#*:}
        case $from in
        msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) wanted=crt:$name ;;
        *) wanted=$import ;;
        esac
        case " $(echo $ALLOWED_IMPORTS) " in
        *" $wanted "*) ;;
        *) fail "imports $import, which the library does not call" ;;
        esac
    done

    size=$(wc -c <"$dll")
    [ "$size" -le $MAX_DLL_BYTES ] || fail "the DLL is $size bytes, more than $MAX_DLL_BYTES"
    sections=$("$objdump" -h "$dll")
    if echo "$sections" | grep -q '\.debug_'; then fail "the DLL is not stripped: it has debug sections"; fi
    "$nm" "$dll" 2>&1 | grep -q 'no symbols' || fail "the DLL is not stripped: it has a symbol table"
    # The version resource, its UTF-16 strings read without a Windows loader.
    resource=$(strings -a -el "$dll")
    for text in VS_VERSION_INFO StringFileInfo FileVersion ProductVersion OriginalFilename qxungz.dll; do
        echo "$resource" | grep -qx "$text" || fail "the version resource has no '$text'"
    done
    debugLink=$("$objdump" -s -j .gnu_debuglink "$dll" 2>/dev/null | grep -o 'qxungz\.dll\.debug')
    [ -n "$debugLink" ] || fail "the DLL has no debug link to qxungz.dll.debug"
    debugFile=$(dirname "$dll")/qxungz.dll.debug
    if [ -s "$debugFile" ]; then
        symbols=$("$nm" --defined-only "$debugFile") || fail "$nm $debugFile failed"
        echo "$symbols" | awk '{print $NF}' | grep -qx "$symbol" || fail "the debug file has no symbol $symbol"
        runtime=$(echo "$symbols" | awk '{print $NF}' | grep -E "$RUNTIME_SYMBOLS" | sort -u)
        [ -z "$runtime" ] || fail "the DLL holds run-time code: $(echo $runtime)"
    else
        fail "no debug file beside the DLL ($debugFile)"
    fi
    echo "exports: ordinal $(echo $ordinals) name $(echo $names); $size bytes; imports: $(echo $imports)"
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
    # Every defined symbol but the version node (type A): qxUnGz, in version QXUNGZ_1 by default.
    defined=$("$nm" -D --defined-only "$library" | awk '$2 != "A" {print $NF}')
    [ "$defined" = qxUnGz@@QXUNGZ_1 ] || fail "exported symbols are [$(echo $defined)], expected only qxUnGz@@QXUNGZ_1"
    type=$("$nm" -D --defined-only "$library" | awk '$NF == "qxUnGz@@QXUNGZ_1" {print $2}')
    [ "$type" = T ] || fail "qxUnGz is of type '$type', expected T (code)"
    echo "ELF32 i386; exports: $(echo $defined)"
}

case ${1:-}:$# in
pe:5) checkPe "$2" "$3" "$4" "$5" i686 ;;
pe:6) checkPe "$2" "$3" "$4" "$5" "$6" ;;
elf:4) checkElf "$2" "$3" "$4" ;;
*)
    echo "usage: $0 pe OBJDUMP NM DLL IMPORT_LIBRARY [MACHINE] | elf READELF NM SHARED_OBJECT" >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ]
