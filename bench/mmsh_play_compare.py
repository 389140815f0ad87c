#!/usr/bin/python3
"""Whole-process MMSH play comparison on loopback: this library's MMSH module
against `curl -o /dev/null` fetching the same bytes as a plain HTTP body.

  bench/mmsh_play_compare.py BUILD_DIR [--size-mib N] [--runs N]

Starts tests/fixtures/mmsh_server.py, then runs
`BUILD_DIR/bench/mmsh_bench --play mmsh://.../flood-N BYTES` and
`curl -s -o /dev/null http://.../raw-flood-N` alternately, --runs times each.
The peer sends at full speed; both clients get the same framed bytes. Reports
the median CPU seconds (user + system) per 100 MB of each and the ratio
against the goal (at most 1.2x curl's). Exits 0 when every run completed.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
CPU_GOAL = 1.2
FRAME = 12 + 4096
BLOCK = 256 * FRAME


def run_client(argv):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    return {"ok": os.waitstatus_to_exitcode(status) == 0, "wall": time.monotonic() - start,
            "cpu": usage.ru_utime + usage.ru_stime, "out": out.strip()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--size-mib", type=int, default=400)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    bench = os.path.join(os.path.abspath(args.build_dir), "bench", "mmsh_bench")
    curl = shutil.which("curl")
    if not os.access(bench, os.X_OK):
        sys.exit("%s is missing: build the benchmarks first" % bench)
    if not curl:
        sys.exit("curl is missing: install the Debian package curl")
    peer = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests/fixtures/mmsh_server.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = peer.stdout.readline().strip()
        if not line.startswith("READY "):
            sys.exit("the MMSH peer did not start: %s" % line)
        port = int(line.split()[1])
        blocks = (args.size_mib << 20) // BLOCK
        payload = blocks * 256 * 4096
        wire = blocks * BLOCK
        clients = {
            "vqc": [bench, "--play", "mmsh://127.0.0.1:%d/flood-%d" % (port, args.size_mib), str(payload)],
            "curl": [curl, "-s", "-o", "/dev/null", "http://127.0.0.1:%d/raw-flood-%d" % (port, args.size_mib)],
        }
        results = {name: [] for name in clients}
        for _ in range(args.runs):
            for name, argv in clients.items():
                results[name].append(run_client(argv))
        ok = all(r["ok"] for runs in results.values() for r in runs)
        print("%d MiB of '$D' frames (%d wire bytes) over loopback, peer on port %d" % (args.size_mib, wire, port))
        per100 = {}
        for name, runs in results.items():
            cpu = statistics.median(r["cpu"] for r in runs)
            wall = statistics.median(r["wall"] for r in runs)
            per100[name] = cpu * 100e6 / wire
            print("%-5s cpu %6.3f s per 100 MB, wall %6.2f s, %7.1f MB/s (median of %d)" %
                  (name, per100[name], wall, wire / wall / 1e6, len(runs)))
        ratio = per100["vqc"] / per100["curl"] if per100["curl"] > 0 else float("inf")
        print("cpu ratio vqc/curl %.2fx (goal <= %.1fx: %s)" % (ratio, CPU_GOAL, "met" if ratio <= CPU_GOAL else "missed"))
        if not ok:
            print("a run did not complete:", [r["out"] for runs in results.values() for r in runs if not r["ok"]])
        return 0 if ok else 1
    finally:
        peer.stdin.close()
        peer.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
