#!/usr/bin/python3
"""Many RTSP sessions in one process: BUILD_DIR/bench/many_sessions_host
opens N interleaved-TCP streams through the C interface against
BUILD_DIR/bench/rtsp_load_server (our own load server on loopback), which
sends each session --rate RTP packets a second for --seconds.

  bench/many_sessions.py BUILD_DIR [--streams 500,1000,4096] [--rate 30] [--seconds 10]

Heartbeats: the server gives a 4 s session time-out, so a stream with a
heartbeat sends one every 2 s. Every heartbeat takes one of the library's
600 timers, so runs of fewer than 600 streams have them and larger runs open
every stream with bNoHeartbeat (the host's --no-heartbeat).

Prints a line per run: the opens' wall time, packets received against those
the server sent (and dropped, if the host fell 4 MiB behind), CPU time per
packet in the host, the close's wall time, heartbeats the server counted and
the descriptors and threads left in the host after the close. Each run gets a
fresh server. Exits 0 when every stream opened and every packet arrived.
"""

import argparse
import os
import re
import subprocess
import sys

TIMER_SLOTS = 600
SESSION_TIMEOUT_S = 4
HOST_GRACE_S = 120


def start_server(build_dir, rate, seconds):
    proc = subprocess.Popen([os.path.join(build_dir, "bench", "rtsp_load_server"), "--rate", str(rate),
                             "--seconds", str(seconds), "--session-timeout", str(SESSION_TIMEOUT_S)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "READY":
        sys.exit("the load server did not start: %r" % line)
    return proc, int(line[1])


def stop_server(proc):
    """The server's counters, printed when its standard input closes."""
    out, _ = proc.communicate(timeout=30)
    return {key: int(value) for key, value in re.findall(r"(\w+) (\d+)", out)}


def run_host(build_dir, port, streams, packets, seconds):
    argv = [os.path.join(build_dir, "bench", "many_sessions_host"), "--streams", str(streams), "--packets",
            str(packets)]
    if streams >= TIMER_SLOTS:
        argv.append("--no-heartbeat")
    argv.append("rtsp://127.0.0.1:%d/load" % port)
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          timeout=seconds + HOST_GRACE_S)
    figures = {}
    for key, value in re.findall(r"(\w+) ([\d.]+|on|off)", done.stdout):
        figures[key] = value
    return done.returncode == 0, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--streams", default="500,1000,4096")
    parser.add_argument("--rate", type=int, default=30)
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    print("rate %d packets/s per session for %d s, interleaved TCP" % (args.rate, args.seconds))
    all_ok = True
    for streams in [int(n) for n in args.streams.split(",")]:
        server, port = start_server(args.build_dir, args.rate, args.seconds)
        try:
            ok, host = run_host(args.build_dir, port, streams, args.rate * args.seconds, args.seconds)
        finally:
            counts = stop_server(server)
        all_ok = all_ok and ok
        print("N=%-5d opened %s heartbeats %-3s opens %6.3f s  received %s of %d sent (dropped %d)  "
              "cpu %5.2f us/packet  close %6.3f s  heartbeats seen %d  descriptors left %s threads left %s%s" %
              (streams, host.get("opened", "?"), host.get("heartbeats", "?"), float(host.get("opens_s", 0)),
               host.get("received", "?"), counts.get("sent", 0), counts.get("dropped", 0),
               float(host.get("cpu_us_per_packet", 0)), float(host.get("close_s", 0)), counts.get("heartbeats", 0),
               host.get("descriptors_left", "?"), host.get("threads_left", "?"), "" if ok else "  FAILED"))
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
