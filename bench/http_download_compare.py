#!/usr/bin/python3
"""Whole-process download comparison on loopback: this library against
`curl -o /dev/null`, on the same nginx file, over HTTP and HTTPS.

  bench/http_download_compare.py BUILD_DIR [--size-mib N] [--runs N]

Starts nginx (tests/fixtures/nginx_server.py --tls) with a file of
--size-mib MiB, then runs `BUILD_DIR/bench/http_download_bench --download URL`
and `curl -s -o /dev/null URL` alternately, --runs times each, first over
HTTP, then over HTTPS (TLS 1.2 for both clients, the test CA named). Reports,
per client, the median throughput, CPU seconds (user + system) and peak
resident memory (GNU time), and the ratios library/curl against the goals
(HTTP: throughput at least 0.9x curl's, CPU at most 1.1x; HTTPS: 0.95x and
1.05x).

Then the multipart figure: a file of 40000-byte parts (a quarter of
--size-mib) downloaded by the library over HTTP as a multipart body and as a
plain body of the same bytes; reports CPU per part next to the plain download.

Exits 0 when every download completed every time.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

from benchlib import TIME, run_client, start_nginx

GOALS = {"http": (0.9, 1.1), "https": (0.95, 1.05)}
PART_SIZE = 40000


def summary(name, runs, size):
    wall = statistics.median(r["wall"] for r in runs)
    cpu = statistics.median(r["cpu"] for r in runs)
    rss = max(r["rss_kib"] for r in runs)
    print("%-8s throughput %8.1f MiB/s  cpu %6.3f s  peak rss %7d KiB  (median of %d)" %
          (name, size / wall / 2**20, cpu, rss, len(runs)))
    return wall, cpu, rss


def compare(label, clients, size, runs, work):
    """Runs both clients alternately; prints the figures and ratios. True when all completed."""
    for argv in clients.values():
        run_client(argv, work)  # warm the page cache and both programs
    results = {name: [] for name in clients}
    for _ in range(runs):
        for name, argv in clients.items():
            results[name].append(run_client(argv, work))
    all_ok = all(r["ok"] for rs in results.values() for r in rs)
    all_ok = all_ok and all(("bytes=%d " % size) in r["out"] for r in results["vqc"])
    print("%s:" % label)
    ours = summary("vqc", results["vqc"], size)
    theirs = summary("curl", results["curl"], size)
    throughput_goal, cpu_goal = GOALS[label]
    throughput_ratio = theirs[0] / ours[0]
    cpu_ratio = ours[1] / theirs[1] if theirs[1] > 0 else float("inf")
    memory_ratio = ours[2] / theirs[2] if theirs[2] > 0 else float("inf")
    print("ratios vqc/curl: throughput %.2fx (goal >= %.2fx: %s), cpu %.2fx (goal <= %.2fx: %s), peak rss %.2fx" %
          (throughput_ratio, throughput_goal, "met" if throughput_ratio >= throughput_goal else "missed",
           cpu_ratio, cpu_goal, "met" if cpu_ratio <= cpu_goal else "missed", memory_ratio))
    if not all_ok:
        print("a download did not complete:", [r["out"] for rs in results.values() for r in rs if not r["ok"]])
    return all_ok


def write_parts(path, size):
    """A multipart body of PART_SIZE-byte parts, size bytes at most; the part count."""
    data = os.urandom(PART_SIZE)
    head = b"--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: %d\r\n\r\n" % PART_SIZE
    part = head + data + b"\r\n"
    count = size // len(part)
    with open(path, "wb") as f:
        for _ in range(count):
            f.write(part)
    return count


def compare_multipart(bench, base, size, runs, work):
    """CPU per part of a multipart download next to a plain one of the same bytes,
    over HTTP (where the connection's end is reported at once; over HTTPS the
    silence watchdog ends a body without a known end)."""
    count = write_parts(os.path.join(work, "root", "files", "parts.bin"), size)
    file_size = os.path.getsize(os.path.join(work, "root", "files", "parts.bin"))
    plain = [bench, "--download", base + "/files/parts.bin"]
    multi = [bench, "--download", base + "/mjpeg/parts.bin", "--multipart"]
    run_client(plain, work)
    results = {"plain": [], "multipart": []}
    for _ in range(runs):
        results["plain"].append(run_client(plain, work))
        results["multipart"].append(run_client(multi, work))
    ok = all(r["ok"] for r in results["plain"]) and all(
        ("bytes=%d pieces=%d " % (count * PART_SIZE, count)) in r["out"] for r in results["multipart"])
    print("multipart: %d parts of %d bytes (%d bytes in all), library only:" % (count, PART_SIZE, file_size))
    cpu = {}
    for name, rs in results.items():
        cpu[name] = statistics.median(r["cpu"] for r in rs)
        print("%-10s cpu %6.3f s  %6.2f us per part  (median of %d)" % (name, cpu[name], cpu[name] / count * 1e6,
                                                                      len(rs)))
    print("multipart framing costs %.2f us per part over the plain body" % ((cpu["multipart"] - cpu["plain"]) / count * 1e6))
    if not ok:
        print("a download did not complete:", [r["out"] for rs in results.values() for r in rs])
    return ok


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
        nginx, port = start_nginx(prefix, root, tls=True)
        with open(os.path.join(prefix, "ports")) as f:
            ports = dict((name, int(p)) for name, p in (line.split() for line in f))
        ca = os.path.join(prefix, "tls", "ca.pem")
        print("file %d MiB over loopback, nginx on ports %d (http) and %d (https)" % (args.size_mib, port,
                                                                                     ports["https"]))
        url = "http://127.0.0.1:%d/files/bench.bin" % port
        ok = compare("http", {"vqc": [bench, "--download", url], "curl": [curl, "-s", "-o", "/dev/null", url]},
                     size, args.runs, work)
        url = "https://127.0.0.1:%d/files/bench.bin" % ports["https"]
        ok = compare("https", {
            "vqc": [bench, "--download", url, "--ca", ca],
            "curl": [curl, "-s", "--tlsv1.2", "--tls-max", "1.2", "--cacert", ca, "-o", "/dev/null", url],
        }, size, args.runs, work) and ok
        ok = compare_multipart(bench, "http://127.0.0.1:%d" % port, size // 4, args.runs, work) and ok
        return 0 if ok else 1
    finally:
        if nginx:
            nginx.stdin.close()
            nginx.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
