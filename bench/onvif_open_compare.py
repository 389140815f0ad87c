#!/usr/bin/python3
"""Starts GStreamer's RTSP server and the ONVIF device fixture on loopback and
runs onvif_open_bench against both. Usage: onvif_open_compare.py BUILD_DIR [OPENS]"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "viewer", "s3cret!"


def start(args):
    proc = subprocess.Popen(["/usr/bin/python3"] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return proc, int(proc.stdout.readline().split()[-1])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    opens = sys.argv[2] if len(sys.argv) > 2 else "20"
    rtsp, rtsp_port = start([os.path.join(ROOT, "tests/fixtures/rtsp_server.py"), "--mount",
                             "/cam:auth=digest,user=%s,password=%s" % (USER, PASSWORD)])
    device, port = start([os.path.join(ROOT, "tests/fixtures/onvif_device.py"), "--rtsp-port", str(rtsp_port)])
    try:
        cred = "%s:%s@" % (USER, PASSWORD)
        return subprocess.call([os.path.join(build, "bench/onvif_open_bench"),
                                "http://%s127.0.0.1:%d/onvif/device_service" % (cred, port),
                                "rtsp://%s127.0.0.1:%d/cam?a=1&b=2" % (cred, rtsp_port), opens])
    finally:
        for proc in (device, rtsp):
            proc.stdin.close()
            proc.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
