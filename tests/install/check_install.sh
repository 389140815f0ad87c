#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as a host sees it:
# the sonames, needed libraries and run paths of the installed objects
# (readelf -d), then tests/install/host built outside the tree twice, with
# pkg-config and with find_package(vqc), each run without LD_LIBRARY_PATH
# against a local GStreamer RTSP stream for a second.
# Usage: check_install.sh <cmake> <build dir> <source dir> <C compiler>
set -euo pipefail
cmake=$1
build=$2
src=$3
cc=$4

work=$(mktemp -d /tmp/vqc-install-XXXXXX)
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check_install: $*" >&2
  exit 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
unset LD_LIBRARY_PATH
version=$(pkg-config --modversion vqc) || fail "pkg-config finds no vqc.pc"
major=${version%%.*}
libdir=$(pkg-config --variable=libdir vqc)
[ "$libdir" = "$prefix/lib" ] || fail "vqc.pc names libdir $libdir, not $prefix/lib"

# dynamic NAME FILE: the value of each readelf -d entry NAME, one a line.
dynamic() {
  readelf -d "$2" | sed -n "s/.*($1) .*\[\(.*\)\]$/\1/p"
}
# expect WHAT GOT WANTED
expect() {
  [ "$2" = "$3" ] || fail "$1: '$2', expected '$3'"
}
for lib in vqc zrt; do
  [ -f "$libdir/lib$lib.so.$version" ] || fail "no $libdir/lib$lib.so.$version"
  expect "lib$lib.so.$major" "$(readlink "$libdir/lib$lib.so.$major")" "lib$lib.so.$version"
  expect "lib$lib.so" "$(readlink "$libdir/lib$lib.so")" "lib$lib.so.$major"
  expect "soname of lib$lib" "$(dynamic SONAME "$libdir/lib$lib.so.$version")" "lib$lib.so.$major"
done
dynamic NEEDED "$libdir/libvqc.so.$version" | grep -qx "libzrt.so.$major" || fail "libvqc does not need libzrt.so.$major"
expect "run path of libvqc" "$(dynamic RUNPATH "$libdir/libvqc.so.$version")" '$ORIGIN'
expect "run path of vqcplay" "$(dynamic RUNPATH "$prefix/bin/vqcplay")" '$ORIGIN/../lib'
dynamic NEEDED "$prefix/bin/vqcplay" | grep -qx "libvqc.so.$major" || fail "vqcplay does not need libvqc.so.$major"
for header in vqc.h vqc_crypto.h; do
  [ -f "$prefix/include/vqc/$header" ] || fail "no $prefix/include/vqc/$header"
done

# The host's sources outside the tree, built both ways.
cp -r "$src/tests/install/host" "$work/host"
"$cc" -std=c11 -Wall -Wextra -Werror "$work/host/play_host.c" -o "$work/host-pkg-config" \
  $(pkg-config --cflags --libs vqc) -Wl,-rpath,"$libdir" || fail "the pkg-config build failed"
"$cmake" -S "$work/host" -B "$work/host-cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "the find_package(vqc) configure failed"; }
"$cmake" --build "$work/host-cmake" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log" >&2; fail "the find_package(vqc) build failed"; }
dynamic NEEDED "$work/host-cmake/play_host" | grep -qx "libvqc.so.$major" || fail "the CMake host does not need libvqc.so.$major"

# The server stops when its standard input closes (fd 3) or after a minute.
mkfifo "$work/stdin"
/usr/bin/python3 "$src/tests/fixtures/rtsp_server.py" --address 127.0.0.1 --port 0 --mount /live \
  --max-seconds 60 <"$work/stdin" >"$work/port" 2>"$work/server.log" &
server_pid=$!
exec 3>"$work/stdin"
port=""
for _ in $(seq 1 200); do
  port=$(head -n 1 "$work/port" 2>/dev/null || true)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the GStreamer RTSP server did not start"; }

for host in "$work/host-pkg-config" "$work/host-cmake/play_host"; do
  out=$(timeout 20 env -u LD_LIBRARY_PATH "$host" "rtsp://127.0.0.1:$port/live" 2>/dev/null) ||
    fail "$host: exit status $?: $out"
  grep -q "^version: V$version build" <<<"$out" || fail "$host reports another version than $version: $out"
  grep -q "^media packets: [1-9]" <<<"$out" || fail "$host received no media: $out"
  echo "$host: $(tr '\n' ' ' <<<"$out")"
done
echo "installed vqc $version: sonames, run paths and both host builds check out"
