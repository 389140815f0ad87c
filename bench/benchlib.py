"""Helpers shared by the whole-process comparisons in bench/: starting the
fixtures of tests/fixtures, one timed client run, and the goal ratios."""

import os
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME = "/usr/bin/time"


def start_fixture(script, args, name, hint):
    """Starts tests/fixtures/SCRIPT and returns it with the port of its READY
    line; exits with the hint when it does not start."""
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests/fixtures", script)] + args,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("READY "):
        proc.stdin.close()
        proc.wait()
        sys.exit("%s did not start (%s); %s" % (name, line, hint))
    return proc, int(line.split()[1])


def start_nginx(prefix, root, tls):
    return start_fixture("nginx_server.py", ["--prefix", prefix, "--root", root] + (["--tls"] if tls else []),
                         "nginx", "install the Debian package nginx")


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


def ratio(ours, theirs):
    return ours / theirs if theirs > 0 else float("inf")


def verdict(value, goal):
    """For goals that are upper bounds."""
    return "met" if value <= goal else "missed"
