#!/bin/sh
# Checks the public interface: libvqc.so exports exactly the functions that
# vqc.h declares, and vqc.h compiles as plain C11.
# Usage: check_exports.sh <libvqc.so> <vqc.h> <C compiler>
set -eu
lib=$1
header=$2
cc=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ ! -f "$lib" ]; then
  echo "$lib is not built" >&2
  exit 1
fi

"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c "$header"

sed -n 's/^VQC_API .*[ *]\(VQC_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u >"$tmp/declared"
nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u >"$tmp/exported"

if [ ! -s "$tmp/declared" ]; then
  echo "no VQC_API declarations found in $header" >&2
  exit 1
fi
if ! diff -u "$tmp/declared" "$tmp/exported"; then
  echo "exported symbols of $lib differ from the functions of $header (- declared, + exported)" >&2
  exit 1
fi
echo "$(wc -l <"$tmp/exported") exported functions match $header"
