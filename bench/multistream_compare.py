#!/usr/bin/python3
"""Many streams in one process on loopback: this library against GStreamer
and ffmpeg, on GStreamer's RTSP server.

  bench/multistream_compare.py BUILD_DIR [--streams 1,20,50,200] [--seconds 8]
                               [--high-rate-seconds 15] [--no-high-rate]

Live case: one shared live mount (640x360 H.264 at 1.5 Mbit/s and AAC),
N streams of it in one client process for --seconds, over TCP and UDP:
BUILD_DIR/bench/multistream_host (the C interface, as a host uses it), N
`rtspsrc ! fakesink` in one GStreamer pipeline (bench/gst_multistream_client.py)
and, for N = 1, `ffmpeg -c copy -f null`. High-rate case: one 20 Mbit/s
1080p H.264 file mount (the clip is made with ffmpeg first), one stream for
--high-rate-seconds, this library against ffmpeg, TCP and UDP. Every client
runs on a fresh server; when the server stopped answering during a run (its
shared media can deadlock when many clients join at once), the run is made
again on another, up to three times in all.

Prints per client the CPU seconds (user + system, from wait4), the peak
resident memory (GNU time) and the packets received (RTP packets; frames
for ffmpeg), then the ratios against the goals. GStreamer's figures are net
of what its interpreter and loading cost before the pipeline existed (the
client prints that). Exits 0 when every client ran and every stream opened.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

from benchlib import SOURCE, TIME, ratio, run_client, verdict

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
CPU_GOAL_GST = 0.5      # at N >= 20, against GStreamer
CPU_GOAL_FFMPEG = 0.5   # one stream, against ffmpeg
MEMORY_GOAL_KIB = 512   # peak memory per extra stream
CLIENT_GRACE_SECONDS = 60  # a client still running this long after its play time is killed (and fails)
SERVER_ATTEMPTS = 3        # fresh servers per client run when a server stops answering
SERVER_ANSWER_SECONDS = 5  # how long the server has for an OPTIONS after a run
LIVE_LAUNCH = (
    "( videotestsrc is-live=true pattern=snow ! video/x-raw,width=640,height=360,framerate=25/1 "
    "! videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=50 bitrate=1500 "
    "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1 "
    "audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=48000,channels=2 ! audioconvert "
    "! avenc_aac bitrate=128000 ! rtpmp4gpay name=pay1 pt=97 )"
)


def start_server(config_path):
    proc = subprocess.Popen([PYTHON, os.path.join(SOURCE, "tests/fixtures/rtsp_server.py"), "--config", config_path,
                             "--max-seconds", "600"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.isdigit():
        proc.stdin.close()
        proc.wait()
        sys.exit("the RTSP server did not start (%r): see tests/e2e/rtsp_play_support.h for its packages" % line)
    return proc, int(line)


def stop_server(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def server_answers(port):
    """Whether the server still answers an OPTIONS on a new connection."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=SERVER_ANSWER_SECONDS) as conn:
            conn.sendall(b"OPTIONS rtsp://127.0.0.1:%d/ RTSP/1.0\r\nCSeq: 1\r\n\r\n" % port)
            return conn.recv(64).startswith(b"RTSP/1.0")
    except OSError:
        return False


def write_config(work, name, mount):
    path = os.path.join(work, name + ".json")
    with open(path, "w") as f:
        json.dump({"mounts": [mount]}, f)
    return path


def make_clip(work, seconds):
    path = os.path.join(work, "clip.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t", "-t", str(seconds), "-c:v", "libx264",
                    "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "20M", "-g", "60",
                    "-pix_fmt", "yuv420p", path], check=True)
    return path


def number_after(pattern, text):
    found = re.findall(pattern, text)
    return int(found[-1]) if found else 0


def client_argv(kind, build_dir, url, transport, streams, seconds):
    if kind == "vqc":
        return [os.path.join(build_dir, "bench", "multistream_host"), "--" + transport, "--streams", str(streams),
                "--seconds", str(seconds), url]
    if kind == "gst":
        return [PYTHON, os.path.join(HERE, "gst_multistream_client.py"), "--streams", str(streams), "--seconds",
                str(seconds), "--protocols", transport, url]
    return ["ffmpeg", "-nostdin", "-loglevel", "error", "-progress", "pipe:1", "-rtsp_transport", transport, "-i",
            url, "-t", str(seconds), "-c", "copy", "-f", "null", "-"]


def run_on_fresh_server(config_path, kind, build_dir, path, transport, streams, seconds, work):
    """Runs the client; once more on another fresh server when the server
    stopped answering (GStreamer's shared media can deadlock when clients
    join it at once), so that its hang is not counted against a client."""
    for attempt in range(SERVER_ATTEMPTS):
        result, server_hung = run_once_on_fresh_server(config_path, kind, build_dir, path, transport, streams,
                                                       seconds, work)
        if not server_hung:
            break
        print("  (N=%d %s %s: the server stopped answering during the run%s)" %
              (streams, transport, kind, ", run again on a fresh server" if attempt + 1 < SERVER_ATTEMPTS else ""))
    return result


def run_once_on_fresh_server(config_path, kind, build_dir, path, transport, streams, seconds, work):
    server, port = start_server(config_path)
    try:
        url = "rtsp://127.0.0.1:%d%s" % (port, path)
        limit = ["timeout", "-s", "KILL", str(seconds + CLIENT_GRACE_SECONDS)]
        result = run_client(limit + client_argv(kind, build_dir, url, transport, streams, seconds), work)
        server_hung = not server_answers(port)
    finally:
        stop_server(server)
    out = result["out"]
    if kind == "gst":
        startup = re.search(r"startup ([\d.]+) (\d+)", out)
        if startup:
            result["cpu"] -= float(startup.group(1))
            result["rss_kib"] -= int(startup.group(2))
    if kind == "ffmpeg":
        result["packets"] = number_after(r"frame=(\d+)", out)
        result["unit"] = "frames"
    else:
        result["packets"] = number_after(r"packets (\d+)", out)
        result["unit"] = "packets"
    if kind == "vqc":
        result["ok"] = result["ok"] and ("opened %d of %d" % (streams, streams)) in out
    return result, server_hung


def show(label, kind, result):
    per_packet = 1e6 * result["cpu"] / result["packets"] if result["packets"] else float("inf")
    print("  %-14s %-6s cpu %7.2f s  peak rss %8.1f MiB  %9d %-7s (%6.1f us cpu each)%s" %
          (label, kind, result["cpu"], result["rss_kib"] / 1024.0, result["packets"], result["unit"], per_packet,
           "" if result["ok"] else "  FAILED"))


def compared(ours, theirs, goal):
    """The CPU ratio, with its verdict when there is a goal and both clients ran."""
    value = ratio(ours["cpu"], theirs["cpu"])
    if not (ours["ok"] and theirs["ok"]):
        return "%5.2fx  (not comparable: a client failed)" % value
    return "%5.2fx%s" % (value, "  (goal <= %.1fx: %s)" % (goal, verdict(value, goal)) if goal else "")


def live_case(args, work, config_path):
    results = {}
    for streams in args.streams:
        for transport in ("tcp", "udp"):
            kinds = ["vqc", "gst"] + (["ffmpeg"] if streams == 1 else [])
            for kind in kinds:
                result = run_on_fresh_server(config_path, kind, args.build_dir, "/cam", transport, streams,
                                             args.seconds, work)
                results[(streams, transport, kind)] = result
                show("N=%d %s" % (streams, transport), kind, result)
    print("ratios (vqc / other, CPU seconds):")
    for (streams, transport, kind), result in sorted(results.items()):
        if kind == "vqc":
            continue
        goal = CPU_GOAL_GST if kind == "gst" and streams >= 20 else CPU_GOAL_FFMPEG if kind == "ffmpeg" else None
        print("  N=%-4d %s vs %-6s %s" % (streams, transport, kind,
                                          compared(results[(streams, transport, "vqc")], result, goal)))
    most = max(args.streams)
    if 1 in args.streams and most > 1:
        for transport in ("tcp", "udp"):
            extra = (results[(most, transport, "vqc")]["rss_kib"] - results[(1, transport, "vqc")]["rss_kib"]) / (
                most - 1)
            print("  vqc memory per extra stream, %s: %.0f KiB (goal <= %d KiB: %s)" %
                  (transport, extra, MEMORY_GOAL_KIB, verdict(extra, MEMORY_GOAL_KIB)))
    return all(r["ok"] for r in results.values())


def high_rate_case(args, work):
    clip = make_clip(work, args.high_rate_seconds + 5)
    config_path = write_config(work, "file", {"path": "/clip", "kind": "file", "file": clip})
    print("high rate: one 20 Mbit/s 1080p H.264 file stream for %d s" % args.high_rate_seconds)
    ok = True
    for transport in ("tcp", "udp"):
        ours = run_on_fresh_server(config_path, "vqc", args.build_dir, "/clip", transport, 1, args.high_rate_seconds,
                                   work)
        theirs = run_on_fresh_server(config_path, "ffmpeg", args.build_dir, "/clip", transport, 1,
                                     args.high_rate_seconds, work)
        show(transport, "vqc", ours)
        show(transport, "ffmpeg", theirs)
        print("  %s vqc / ffmpeg cpu %s" % (transport, compared(ours, theirs, CPU_GOAL_FFMPEG)))
        ok = ok and ours["ok"] and theirs["ok"]
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--streams", default="1,20,50,200",
                        type=lambda text: sorted({int(n) for n in text.split(",")}))
    parser.add_argument("--seconds", type=int, default=8)
    parser.add_argument("--high-rate-seconds", type=int, default=15)
    parser.add_argument("--no-high-rate", action="store_true")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    host = os.path.join(args.build_dir, "bench", "multistream_host")
    if not os.access(host, os.X_OK):
        sys.exit("%s is missing: build the benchmarks first" % host)
    for tool in ("ffmpeg", "gst-launch-1.0", TIME):
        if not shutil.which(tool):
            sys.exit("%s is missing: install ffmpeg, gstreamer1.0-tools and time" % tool)

    work = tempfile.mkdtemp(prefix="vqc-multistream-bench-")
    try:
        config_path = write_config(work, "live", {"path": "/cam", "kind": "launch", "shared": "1",
                                                  "launch": LIVE_LAUNCH})
        print("live mount, %d s per client, streams %s" % (args.seconds, args.streams))
        ok = live_case(args, work, config_path)
        if not args.no_high_rate:
            ok = high_rate_case(args, work) and ok
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
