#!/usr/bin/env python3
"""Start-up of the desktop client on a demo registry, measured from outside the process.

Runs a private Xvfb, a demo registry of talir-registry on a free port and the client `talir` with
its start-up milestones switched on (logging category talir.startup), types the demo log-on through
the X test extension and reports, over several runs:

  start   process start -> log-on dialog painted
  logon   log-on key (Enter) -> dashboard painted; the dialog's 300 ms fade-out lies inside
  check   log-on handled -> log-on accepted: the log-on requests and the 300 ms fade-out
  work    log-on accepted (fade ended) -> dashboard painted: the main window's own work
  rss     resident memory once the dashboard is painted

  bench/bench_startup.py [--build build] [--runs 5] [--patients 30000] [--size 1280x800]
                         [--screenshots docs]

With --screenshots it also saves the log-on dialog and the dashboard as PNG files (ImageMagick's
import). Needs Xvfb and libX11/libXtst (both on the Debian image).
"""

import argparse
import ctypes
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class XKeys:
    """Types keys into a display through the X test extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.02)

    def type(self, text):
        for ch in text:
            self.key(ch)


def free_display():
    for n in range(90, 140):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    raise RuntimeError("no free display number")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(path_or_fn, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        v = path_or_fn()
        if v:
            return v
        time.sleep(0.005)
    raise RuntimeError("timed out waiting for " + what)


def milestones(log_path):
    found = {}
    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r"talir\.startup: (\S+) (\d+)", line)
                if m:
                    found.setdefault(m.group(1), int(m.group(2)))
    except FileNotFoundError:
        pass
    return found


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--patients", type=int, default=30000)
    ap.add_argument("--size", default="1280x800")
    ap.add_argument("--screenshots")
    args = ap.parse_args()

    client = os.path.join(args.build, "talir")
    registry = os.path.join(args.build, "talir-registry")
    for exe in (client, registry):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the targets talir and talir-registry first" % exe)

    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="talir-bench-")
    procs = []
    try:
        # The client with its deployment settings beside it, in a folder of its own.
        shutil.copy(client, os.path.join(work, "talir"))
        deployment = os.path.join(work, "deployment.ini")
        with open(deployment, "w", encoding="utf-8") as f:
            f.write("[registry]\nServiceUserName=СЛУЖБ\nServicePassword=SERVICE\nDefaultServerAddress=127.0.0.1\n")
        os.chmod(deployment, 0o600)
        db = os.path.join(work, "registry.sqlite")
        subprocess.run([registry, "--create-demo", db, "--patients", str(args.patients), "--deployment", deployment],
                       check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        reg_log = open(os.path.join(work, "registry.log"), "w")
        procs.append(subprocess.Popen([registry, "--db", db, "--port", str(port)], stdout=reg_log, stderr=reg_log))
        wait_for(lambda: "listening" in open(os.path.join(work, "registry.log")).read(), 10, "the registry server")
        with open(os.path.join(work, "config.xml"), "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<config>\n  <connection>\n    <ip>127.0.0.1</ip>\n'
                    "    <port>%d</port>\n    <mo_id>0</mo_id>\n  </connection>\n</config>\n" % port)

        display = free_display()
        procs.append(subprocess.Popen(["Xvfb", display, "-screen", "0", args.size + "x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 10, "Xvfb")
        keys = XKeys(display)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, QT_LOGGING_RULES="talir.startup.info=true",
                   LC_ALL="C.UTF-8")
        env.pop("QT_QPA_PLATFORM", None)

        results = []
        for run in range(args.runs):
            log_path = os.path.join(work, "client%d.log" % run)
            log = open(log_path, "w")
            spawned = time.time() * 1000.0
            p = subprocess.Popen([os.path.join(work, "talir")], cwd=work, env=env, stdout=log, stderr=log)
            try:
                wait_for(lambda: "logon-dialog-shown" in milestones(log_path), 20, "the log-on dialog")
                time.sleep(0.5)  # the fade-in
                if args.screenshots and run == 0:
                    # The 500 x 360 dialog in the middle of the screen, with a little of the dimming.
                    w, h = (int(v) for v in args.size.split("x"))
                    crop = "580x440+%d+%d" % ((w - 580) // 2, (h - 440) // 2)
                    subprocess.run(["/usr/bin/import", "-display", display, "-window", "root", "-crop", crop,
                                    "+repage", os.path.join(args.screenshots, "logon.png")], check=True)
                keys.type("demo1")
                keys.key("Tab")
                keys.type("demo")
                pressed = time.time() * 1000.0
                keys.key("Return")
                wait_for(lambda: "dashboard-painted" in milestones(log_path), 20, "the dashboard")
                time.sleep(0.3)
                rss = rss_mb(p.pid)
                m = milestones(log_path)
                results.append({
                    "start": m["logon-dialog-shown"] - spawned,
                    "logon": m["dashboard-painted"] - pressed,
                    "check": m["logon-accepted"] - m["logon-click"],
                    "work": m["dashboard-painted"] - m["logon-accepted"],
                    "rss": rss,
                })
                if args.screenshots and run == 0:
                    time.sleep(0.5)
                    subprocess.run(["/usr/bin/import", "-display", display, "-window", "root",
                                    os.path.join(args.screenshots, "dashboard.png")], check=True)
            finally:
                p.terminate()
                p.wait(10)
            r = results[-1]
            print("run %d: start %.0f ms, logon %.0f ms (check %.0f, work %.0f), rss %.1f MB" % (
                run + 1, r["start"], r["logon"], r["check"], r["work"], r["rss"]))
        for key, unit, limit in (("start", "ms", 400), ("logon", "ms", 300), ("check", "ms", 0), ("work", "ms", 300),
                                 ("rss", "MB", 80)):
            values = [r[key] for r in results]
            target = "; target <= %d" % limit if limit else ""
            print("%-6s median %7.1f %s  (min %.1f, max %.1f%s)" % (
                key, statistics.median(values), unit, min(values), max(values), target))
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
