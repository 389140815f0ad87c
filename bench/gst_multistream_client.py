#!/usr/bin/python3
"""GStreamer's side of bench/multistream_compare.py: the pipeline that
`gst-launch-1.0` builds from N `rtspsrc ! fakesink`, run from Python so that
the RTP packets received can be read from each rtspsrc's session statistics
at the end.

  gst_multistream_client.py --streams N --seconds S --protocols tcp|udp URL

Plays S seconds after every stream is playing, then prints
"startup CPU_SECONDS RSS_KIB" (what the interpreter and GStreamer's loading
cost before the pipeline existed) and "packets P".
"""

import argparse
import re
import resource
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

PACKETS_RECEIVED = re.compile(r"packets-received=\(guint64\)(\d+)")


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def received_packets(rtpbin):
    """Packets received from the server's sources over every session, read from
    the text of the statistics (the bindings do not convert the nested
    structures reliably)."""
    total = 0
    for session_id in range(8):
        session = rtpbin.emit("get-internal-session", session_id)
        if session is None:
            continue
        text = session.get_property("stats").to_string().replace("\\", "")
        for source in text.split("application/x-rtp-source-stats")[1:]:
            found = PACKETS_RECEIVED.search(source)
            if "internal=(boolean)false" in source and found:
                total += int(found.group(1))
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--streams", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--protocols", choices=("tcp", "udp"), default="tcp")
    parser.add_argument("url")
    args = parser.parse_args()
    Gst.init(None)
    startup = "startup %.3f %d" % (cpu_seconds(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    description = " ".join("rtspsrc name=s%d location=%s protocols=%s ! fakesink" % (i, args.url, args.protocols)
                           for i in range(args.streams))
    pipeline = Gst.parse_launch(description)
    managers = []
    for i in range(args.streams):
        pipeline.get_by_name("s%d" % i).connect("new-manager", lambda _src, manager: managers.append(manager))
    pipeline.set_state(Gst.State.PLAYING)
    ret, _, _ = pipeline.get_state(30 * Gst.SECOND)
    time.sleep(args.seconds)
    packets = sum(received_packets(manager) for manager in managers)
    pipeline.set_state(Gst.State.NULL)
    print(startup)
    print("packets %d" % packets)
    return 0 if ret != Gst.StateChangeReturn.FAILURE and len(managers) == args.streams else 1


if __name__ == "__main__":
    sys.exit(main())
