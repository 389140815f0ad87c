#!/bin/sh
# Runs a Windows program under wine for ctest. The program's output goes
# through a file: the wine system processes that the first program of a
# session starts inherit its output and outlive it, and ctest would wait for
# the end of a pipe that they hold.
export WINEDEBUG="${WINEDEBUG:--all}"
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
