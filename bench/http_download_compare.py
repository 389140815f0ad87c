#!/usr/bin/python3
"""Whole-process download comparison on loopback: this library against
`curl -o /dev/null`, on the same nginx file.

  bench/http_download_compare.py BUILD_DIR [--size-mib N] [--runs N]

Starts nginx (tests/fixtures/nginx_server.py) with a file of --size-mib MiB,
then runs `BUILD_DIR/bench/http_download_bench --download URL` and
`curl -s -o /dev/null URL` alternately, --runs times each. Reports, per
client, the median throughput, CPU seconds (user + system) and peak resident
memory (GNU time), and the ratios library/curl against the goals (throughput at least
0.9x curl's, CPU at most 1.1x curl's). Exits 0 when both clients downloaded
the whole file every time.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
THROUGHPUT_GOAL = 0.9
CPU_GOAL = 1.1
TIME = "/usr/bin/time"


def start_nginx(prefix, root):
    proc = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SOURCE, "tests/fixtures/nginx_server.py"), "--prefix", prefix, "--root",
         root], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("READY "):
        proc.stdin.close()
        proc.wait()
        sys.exit("nginx did not start (%s); install the Debian package nginx" % line)
    return proc, int(line.split()[1])


def run_client(argv, work):
    """Wall time and CPU seconds from wait4 (they include the client under
    GNU time); peak memory from GNU time, since a child forked from this
    interpreter would report the interpreter's own peak as its maxrss."""
    out_path = os.path.join(work, "client.out")
    rss_path = os.path.join(work, "client.rss")
    with open(out_path, "w") as out:
        start = time.monotonic()
        proc = subprocess.Popen([TIME, "-f", "%M", "-o", rss_path] + argv, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    with open(out_path) as f:
        text = f.read().strip()
    with open(rss_path) as f:
        rss = int(f.read().split()[-1])
    return {
        "ok": os.waitstatus_to_exitcode(status) == 0,
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss_kib": rss,
        "out": text,
    }


def summary(name, runs, size):
    wall = statistics.median(r["wall"] for r in runs)
    cpu = statistics.median(r["cpu"] for r in runs)
    rss = max(r["rss_kib"] for r in runs)
    print("%-8s throughput %8.1f MiB/s  cpu %6.3f s  peak rss %7d KiB  (median of %d)" %
          (name, size / wall / 2**20, cpu, rss, len(runs)))
    return wall, cpu, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    bench = os.path.join(os.path.abspath(args.build_dir), "bench", "http_download_bench")
    curl = shutil.which("curl")
    if not os.access(bench, os.X_OK):
        sys.exit("%s is missing: build the benchmarks first" % bench)
    if not curl:
        sys.exit("curl is missing: install the Debian package curl")
    if not os.access(TIME, os.X_OK):
        sys.exit("%s is missing: install the Debian package time" % TIME)

    work = tempfile.mkdtemp(prefix="vqc-http-bench-")
    os.chmod(work, 0o755)
    nginx = None
    try:
        root = os.path.join(work, "root")
        prefix = os.path.join(work, "prefix")
        os.makedirs(os.path.join(root, "files"))
        os.makedirs(prefix)
        size = args.size_mib * 2**20
        with open(os.path.join(root, "files", "bench.bin"), "wb") as f:
            block = os.urandom(2**20)
            for _ in range(args.size_mib):
                f.write(block)
        nginx, port = start_nginx(prefix, root)
        url = "http://127.0.0.1:%d/files/bench.bin" % port
        clients = {
            "vqc": [bench, "--download", url],
            "curl": [curl, "-s", "-o", "/dev/null", url],
        }
        for argv in clients.values():
            run_client(argv, work)  # warm the page cache and both programs
        results = {name: [] for name in clients}
        for _ in range(args.runs):
            for name, argv in clients.items():
                results[name].append(run_client(argv, work))
        all_ok = all(r["ok"] for runs in results.values() for r in runs)
        all_ok = all_ok and all(("bytes=%d " % size) in r["out"] for r in results["vqc"])
        print("file %d MiB over loopback, nginx on port %d" % (args.size_mib, port))
        ours = summary("vqc", results["vqc"], size)
        theirs = summary("curl", results["curl"], size)
        throughput_ratio = theirs[0] / ours[0]
        cpu_ratio = ours[1] / theirs[1] if theirs[1] > 0 else float("inf")
        memory_ratio = ours[2] / theirs[2] if theirs[2] > 0 else float("inf")
        print("ratios vqc/curl: throughput %.2fx (goal >= %.1fx: %s), cpu %.2fx (goal <= %.1fx: %s), peak rss %.2fx" %
              (throughput_ratio, THROUGHPUT_GOAL, "met" if throughput_ratio >= THROUGHPUT_GOAL else "missed",
               cpu_ratio, CPU_GOAL, "met" if cpu_ratio <= CPU_GOAL else "missed", memory_ratio))
        if not all_ok:
            print("a download did not complete:", [r["out"] for r in results["vqc"] if not r["ok"]])
        return 0 if all_ok else 1
    finally:
        if nginx:
            nginx.stdin.close()
            nginx.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
