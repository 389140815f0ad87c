#!/usr/bin/python3
"""RTMP live pull on loopback: this library (tools/vqcplay) against ffmpeg,
from one nginx RTMP server.

  bench/rtmp_pull_compare.py BUILD_DIR [--runs 3] [--seconds 20]

Makes a 17 Mbit/s 720p H.264 + AAC FLV, publishes it in a loop in real time
to nginx (tests/fixtures/nginx_rtmp_server.py), then pulls it in turn with
`vqcplay --seconds N URL` and `ffmpeg -t N -i URL -c copy -f null -`, --runs
times each. Reports the median CPU seconds (user + system), the peak
resident memory, the media bytes and the time to the first media of each,
and the ratios against the goals: CPU and peak memory at most 0.5x ffmpeg's,
the same media bytes, first media no later. ffmpeg's media bytes are its
"video:" and "audio:" totals (payload only; vqcplay's include the chunk
headers), its first media is its wall time less N seconds (its -t counts
from the first packet). Exits 0 when every run completed.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import ratio, run_client, start_fixture, verdict

GOAL = 0.5
HI_FLV = ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=48000", "-t", "30", "-vf", "noise=alls=20:allf=t", "-c:v", "libx264",
          "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "4M", "-g", "60", "-pix_fmt",
          "yuv420p", "-c:a", "aac", "-b:a", "128k"]
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-y"]


def start_server(prefix):
    return start_fixture("nginx_rtmp_server.py", ["--prefix", prefix], "nginx",
                         "install the Debian packages nginx libnginx-mod-rtmp")


def start_feed(clip, url):
    feed = subprocess.Popen(FFMPEG + ["-loglevel", "error", "-re", "-stream_loop", "-1", "-i", clip, "-c", "copy",
                                      "-f", "flv", url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)  # a GOP and the server's first buffers
    if feed.poll() is not None:
        sys.exit("the live feed did not start")
    return feed


def vqc_figures(result):
    out = result["out"]
    sizes = [int(b) for b in re.findall(r"type [12]: \d+ packets (\d+) bytes", out.split("total:")[-1])]
    first = re.search(r"first media: (\d+) ms", out)
    result["bytes"] = sum(sizes)
    result["first_ms"] = int(first.group(1)) if first else float("inf")
    result["ok"] = result["ok"] and bool(sizes) and first is not None
    return result


def ffmpeg_figures(result, seconds):
    kib = re.search(r"video:(\d+)kB audio:(\d+)kB", result["out"])
    result["bytes"] = (int(kib.group(1)) + int(kib.group(2))) * 1024 if kib else 0
    result["first_ms"] = max(0.0, (result["wall"] - seconds) * 1000)
    result["ok"] = result["ok"] and kib is not None
    return result


def summary(name, runs):
    figures = {key: statistics.median(r[key] for r in runs) for key in ("cpu", "bytes", "first_ms")}
    figures["rss_kib"] = max(r["rss_kib"] for r in runs)
    print("%-7s cpu %6.3f s  peak rss %7d KiB  media %10d bytes  first media %6.0f ms  (median of %d)%s" %
          (name, figures["cpu"], figures["rss_kib"], figures["bytes"], figures["first_ms"], len(runs),
           "" if all(r["ok"] for r in runs) else "  FAILED"))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    vqcplay = os.path.join(os.path.abspath(args.build_dir), "vqcplay")
    if not os.access(vqcplay, os.X_OK):
        sys.exit("%s is missing: build it first" % vqcplay)
    with tempfile.TemporaryDirectory(prefix="vqc-rtmp-bench-") as work:
        clip = os.path.join(work, "hi.flv")
        subprocess.run(FFMPEG + ["-loglevel", "error"] + HI_FLV + [clip], check=True)
        server, port = start_server(os.path.join(work, "nginx"))
        url = "rtmp://127.0.0.1:%d/live/hi" % port
        feed = start_feed(clip, url)
        try:
            clients = {
                "vqc": ([vqcplay, "--seconds", str(args.seconds), url], vqc_figures),
                "ffmpeg": (["sh", "-c", "ffmpeg -nostdin -hide_banner -t %d -i %s -c copy -f null - 2>&1 | tail -n 3"
                            % (args.seconds, url)], lambda r: ffmpeg_figures(r, args.seconds)),
            }
            results = {name: [] for name in clients}
            for _ in range(args.runs):
                for name, (argv, figures) in clients.items():
                    results[name].append(figures(run_client(argv, work)))
        finally:
            feed.terminate()
            feed.wait()
            server.stdin.close()
            server.wait()
    ours, theirs = summary("vqc", results["vqc"]), summary("ffmpeg", results["ffmpeg"])
    cpu, rss = ratio(ours["cpu"], theirs["cpu"]), ratio(ours["rss_kib"], theirs["rss_kib"])
    print("cpu ratio          %5.2fx (goal <= %.1fx: %s)" % (cpu, GOAL, verdict(cpu, GOAL)))
    print("peak memory ratio  %5.2fx (goal <= %.1fx: %s)" % (rss, GOAL, verdict(rss, GOAL)))
    print("media bytes ratio  %5.3fx (goal: the same)" % ratio(ours["bytes"], theirs["bytes"]))
    print("first media        %+6.0f ms against ffmpeg (goal: no later)" % (ours["first_ms"] - theirs["first_ms"]))
    return 0 if all(r["ok"] for rs in results.values() for r in rs) else 1


if __name__ == "__main__":
    sys.exit(main())
