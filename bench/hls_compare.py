#!/usr/bin/python3
"""Whole-process HLS read comparison on loopback: vqcplay against
`ffmpeg -i URL -c copy -f null -`, on the same nginx-served playlist.

  bench/hls_compare.py BUILD_DIR [--seconds N] [--runs N]

Makes N seconds (default 120) of 1080p MPEG-TS with ffmpeg (testsrc2,
libx264 -preset ultrafast -qp 14, 2-s segments) and a copy of its playlist
with every EXTINF rewritten to 0.001, since the library paces on-demand
playlists and ffmpeg does not. Both readers read that copy, over the same
segment files, alternately, --runs times each. Reports for each the median
bytes/s and segments/s, CPU seconds (user + system) and peak RSS, and the
ratios vqcplay/ffmpeg against the goals (throughput at least ffmpeg's, CPU at
most 0.5x ffmpeg's). Exits 0 when both readers finished every run.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

from benchlib import run_client, start_nginx

THROUGHPUT_GOAL = 1.0
CPU_GOAL = 0.5


def make_playlist(root, seconds):
    out = os.path.join(root, "files", "big")
    os.makedirs(out)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30", "-t", str(seconds), "-c:v", "libx264", "-preset",
                    "ultrafast", "-qp", "14", "-g", "60", "-f", "hls", "-hls_time", "2", "-hls_playlist_type",
                    "vod", "-hls_segment_filename", os.path.join(out, "seg%03d.ts"),
                    os.path.join(out, "index.m3u8")], check=True)
    with open(os.path.join(out, "index.m3u8")) as f:
        text = f.read()
    with open(os.path.join(out, "fast.m3u8"), "w") as f:
        f.write(re.sub(r"^#EXTINF:[0-9.]+,", "#EXTINF:0.001,", text, flags=re.M))
    segments = [line for line in text.splitlines() if line and not line.startswith("#")]
    size = sum(os.path.getsize(os.path.join(out, name)) for name in segments)
    return size, len(segments)


def summary(name, runs, size, segments):
    wall = statistics.median(r["wall"] for r in runs)
    cpu = statistics.median(r["cpu"] for r in runs)
    rss = max(r["rss_kib"] for r in runs)
    print("%-8s %8.1f MB/s  %6.1f segments/s  wall %6.3f s  cpu %6.3f s  peak rss %7d KiB  (median of %d)" %
          (name, size / wall / 1e6, segments / wall, wall, cpu, rss, len(runs)))
    return wall, cpu, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    vqcplay = os.path.join(os.path.abspath(args.build_dir), "vqcplay")
    if not os.access(vqcplay, os.X_OK):
        sys.exit("no vqcplay in %s" % args.build_dir)
    with tempfile.TemporaryDirectory(prefix="vqc-hls-bench-") as work:
        root = os.path.join(work, "root")
        prefix = os.path.join(work, "prefix")
        os.makedirs(prefix)
        size, segments = make_playlist(root, args.seconds)
        print("input: %d bytes in %d segments (%d s of 1080p MPEG-TS)" % (size, segments, args.seconds))
        proc, port = start_nginx(prefix, root, tls=False)
        url = "http://127.0.0.1:%d/files/big/fast.m3u8" % port
        readers = {
            "vqcplay": [vqcplay, "--timeout", "5000", "--seconds", "600", "--bytes", str(size), url],
            "ffmpeg": ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", url, "-c", "copy", "-f", "null", "-"],
        }
        results = {name: [] for name in readers}
        try:
            for _ in range(args.runs):
                for name, argv in readers.items():
                    result = run_client(argv, work)
                    if name == "vqcplay":
                        match = re.search(r"total:.*type 3: \d+ packets (\d+) bytes", result["out"])
                        result["ok"] = result["ok"] and bool(match) and int(match.group(1)) == size
                    results[name].append(result)
        finally:
            proc.stdin.close()
            proc.wait()
        failed = [name for name, runs in results.items() if not all(r["ok"] for r in runs)]
        if failed:
            print("failed runs: %s" % ", ".join(failed))
            return 1
        ours = summary("vqcplay", results["vqcplay"], size, segments)
        theirs = summary("ffmpeg", results["ffmpeg"], size, segments)
        throughput = theirs[0] / ours[0]
        cpu = ours[1] / theirs[1] if theirs[1] > 0 else float("inf")
        print("ratios vqcplay/ffmpeg: throughput %.2fx (goal >= %.1f), cpu %.2fx (goal <= %.1f), peak rss %.2fx" %
              (throughput, THROUGHPUT_GOAL, cpu, CPU_GOAL, ours[2] / theirs[2]))
        return 0


if __name__ == "__main__":
    sys.exit(main())
