#!/bin/sh
# Runs a Windows program under wine for ctest, in the prefix WINEPREFIX, made
# on first use (programs of other builds that come and go in a shared prefix
# now and then take its wine server down with them).
# The program's output goes through a file that is followed as it grows: the
# wine system processes that the first program of a session starts inherit
# its output and outlive it, and ctest would wait for the end of a pipe that
# they hold.
export WINEDEBUG="${WINEDEBUG:--all}"
if [ -n "${WINEPREFIX:-}" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i' \
    </dev/null >/dev/null 2>&1
fi
out=$(mktemp)
run() {
  wine "$@" >"$out" 2>&1 </dev/null &
  pid=$!
  tail -s 0.05 -n +1 -f --pid="$pid" "$out"
  wait "$pid"
}
run "$@"
rc=$?
# A failure without a word: the program never started (wine lost its server
# while it came up). It runs once more.
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run: $1 ended with status $rc before writing anything; once more" >&2
  run "$@"
  rc=$?
fi
rm -f "$out"
exit $rc
