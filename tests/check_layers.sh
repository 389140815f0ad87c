#!/bin/sh
# Checks that the build keeps the layers apart: each layer's include root lets
# a file include its own and lower layers' headers, and no higher layer's.
# Usage: check_layers.sh <C++ compiler> <layer include root> <source dir>
set -eu
cxx=$1
roots=$2
src=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# try LAYER HEADER yes|no
try() {
  printf '#include "%s"\n' "$2" >"$tmp/probe.cpp"
  if "$cxx" -std=c++17 -fsyntax-only -I"$roots/$1" -I"$src/include" -I"$src/zrt" "$tmp/probe.cpp" \
      >"$tmp/out" 2>&1; then
    got=yes
  elif grep -q "No such file" "$tmp/out"; then
    got=no
  else
    echo "layer $1: including $2 failed for another reason:" >&2
    cat "$tmp/out" >&2
    failed=1
    return
  fi
  if [ "$got" != "$3" ]; then
    echo "layer $1 including $2: expected '$3', got '$got'" >&2
    failed=1
  fi
}

try vqc_foundation foundation/log/Log.h yes
try vqc_foundation core/VQStream.h no
try vqc_foundation net/INetRequest.h no
try vqc_core foundation/util/StringUtil.h yes
try vqc_core core/VQStream.h yes
try vqc_core net/INetRequest.h no
try vqc_core rtsp/RTSPStream.h no
try vqc_core http/HTTPStream.h no
try vqc_net net/INetRequest.h yes
try vqc_net rtsp/RTSPStream.h no
try vqc_rtsp net/INetRequest.h yes
try vqc_rtsp http/HTTPStream.h no
try vqc_http rtsp/RTSPStream.h no
try vqc_http mmsh/MmshData.h no
try vqc_mmsh http/HTTPParser.h yes
try vqc_mmsh rtsp/RTSPStream.h no
try vqc_hls http/HttpHeadRecord.h yes
try vqc_hls rtsp/RTSPStream.h no
try vqc_onvif http/HttpHeadRecord.h yes
try vqc_onvif rtsp/RTSPStream.h no
try vqc_rtmp net/INetRequest.h yes
try vqc_rtmp http/HTTPStream.h no
try vqc_http hls/HLSClient.h no

[ "$failed" = 0 ] && echo "layers: every upward include fails, every downward one compiles"
exit "$failed"
