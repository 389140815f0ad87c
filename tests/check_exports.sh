#!/bin/sh
# Checks the public interface: libvqc.so (or vqc.dll) exports exactly the
# functions that vqc.h declares plus the C++ crypto interface of
# vqc_crypto.h, and vqc.h compiles as plain C11 with the given compiler.
# Usage: check_exports.sh <libvqc.so|vqc.dll> <vqc.h> <C compiler> [objdump for a .dll]
set -eu
lib=$1
header=$2
cc=$3
objdump=${4:-objdump}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ ! -f "$lib" ]; then
  echo "$lib is not built" >&2
  exit 1
fi

"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c "$header"

sed -n 's/^VQC_API .*[ *]\(VQC_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u >"$tmp/functions"
if [ ! -s "$tmp/functions" ]; then
  echo "no VQC_API declarations found in $header" >&2
  exit 1
fi

# The C++ symbols of vqc_crypto.h, demangled (constructor and destructor
# variants share one name).
cat >"$tmp/cxx" <<'SYMBOLS'
CryptoWrapper::CopyKey(bignum_st*, unsigned char*, int)
CryptoWrapper::CopyPubKey(unsigned char*, int)
CryptoWrapper::Cleanup()
CryptoWrapper::CryptoWrapper(CryptoWrapper const&)
CryptoWrapper::CryptoWrapper(int, int)
CryptoWrapper::Init()
CryptoWrapper::operator=(CryptoWrapper const&)
CryptoWrapper::~CryptoWrapper()
HMACsha256(void const*, unsigned int, void const*, unsigned int, void*)
typeinfo for CryptoWrapper
typeinfo name for CryptoWrapper
vtable for CryptoWrapper
SYMBOLS

case "$lib" in
*.dll)
  # A DLL's export table names no typeinfo name (the string stays inside).
  sed -i '/^typeinfo name for /d' "$tmp/cxx"
  "$objdump" -p "$lib" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
    c++filt | LC_ALL=C sort -u >"$tmp/exported"
  ;;
*)
  nm -D --defined-only "$lib" | awk '{print $NF}' | c++filt | LC_ALL=C sort -u >"$tmp/exported"
  ;;
esac
cat "$tmp/functions" "$tmp/cxx" | LC_ALL=C sort -u >"$tmp/declared"

if ! diff -u "$tmp/declared" "$tmp/exported"; then
  echo "exported symbols of $lib differ from the interface of $header and vqc_crypto.h (- declared, + exported)" >&2
  exit 1
fi
echo "$(wc -l <"$tmp/functions") exported functions match $header, $(wc -l <"$tmp/cxx") symbols of vqc_crypto.h"
