#!/usr/bin/env python3
"""Measures the management app:
- cold start to the main window's first frame (offscreen, median of 10) against a minimal Qt Quick
  window of the same size started the same way, runs taken in turn; goal: ratio at most 2;
- resident memory while visiting every page ten times in a row under a virtual display (Xvfb),
  after the first round and after the tenth; goals: at most 2 MiB growth, at most 95 MiB at the end;
- resident memory after 60 s idle against the development Gateway, and CPU over 60 s of idle with
  the 5-second polls running.

    bench/app/measure.py [build folder, default build/release] [--idle SECONDS] [--only startup|visits|idle]

The build folder needs the targets dev-bundle, pylora-startup-probe, pylora-startup-reference and
pylora-visit-probe. The app runs from a copy of the development bundle installed in a private home,
against the development Gateway started directly (not through the login service), on a private
session bus when run under dbus-run-session.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_home():
    home = tempfile.mkdtemp(prefix="pylora-bench-")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": f"{home}/.local/share",
        "XDG_CONFIG_HOME": f"{home}/.config",
        "XDG_CACHE_HOME": f"{home}/.cache",
        "XDG_STATE_HOME": f"{home}/.local/state",
        "QT_QPA_PLATFORM": "offscreen",
        "QT_QUICK_BACKEND": "software",
    })
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    support = f"{env['XDG_DATA_HOME']}/Pylora"
    os.makedirs(support, mode=0o700, exist_ok=True)
    return home, env, support


def start_gateway(env, support):
    port = free_port()
    with open(f"{support}/gateway.json", "w") as f:
        json.dump({"version": 1, "hostId": "bench", "codexExecutable": "/usr/bin/codex",
                   "codexVersion": "0.0.0", "deviceName": "bench", "port": port}, f)
    gateway = subprocess.Popen(["node", f"{ROOT}/tools/dev-gateway/gateway.mjs"],
                               env=dict(env, PYLORA_HOME=support, PYLORA_MANAGED="1"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return gateway
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the development Gateway did not start")


def install(home, bundle, program=None):
    """Installs the development bundle as ~/Applications/Pylora.app, optionally with another
    program as its executable; returns that executable."""
    target = f"{home}/Applications/Pylora.app"
    shutil.copytree(bundle, target, symlinks=True)
    executable = f"{target}/Contents/MacOS/Pylora"
    if program:
        shutil.copy2(program, executable)
    return executable


def first_frame_ms(command, env):
    begin = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    elapsed = None
    for line in process.stdout:
        if line.strip() == "first-frame":
            elapsed = (time.monotonic() - begin) * 1000
            break
    process.wait(timeout=30)
    if elapsed is None:
        raise RuntimeError(f"{command[0]} showed no frame")
    return elapsed


def cold_start(bundle, probe, reference, runs=10):
    """The probe and the reference in turn, each from a fresh private home."""
    times, references = [], []
    for _ in range(runs):
        home, env, support = private_home()
        try:
            times.append(first_frame_ms([install(home, bundle, probe)], env))
            references.append(first_frame_ms([reference], env))
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return times, references


class VirtualDisplay:
    """An Xvfb server on a display number it picks itself."""

    def __enter__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                       pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait(timeout=10)


SECTIONS = ["overview", "sessions", "pairing", "devices", "projects", "codex", "settings"]


def visits(bundle, probe, rounds=10):
    """Resident MiB after each round of visits to every page, back on the overview and settled."""
    home, env, support = private_home()
    gateway = start_gateway(env, support)
    with VirtualDisplay() as display:
        env = dict(env, QT_QPA_PLATFORM="xcb", DISPLAY=display.display)
        app = subprocess.Popen([install(home, bundle, probe)], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            def expect(wanted):
                for line in app.stdout:
                    if line.strip() == wanted:
                        return
                raise RuntimeError(f"the app ended before '{wanted}'")

            expect("ready")
            time.sleep(5)  # settle: first health poll and the overview's reads
            sizes = []
            for _ in range(rounds):
                for section in SECTIONS[1:] + SECTIONS[:1]:
                    app.stdin.write(f"show {section}\n")
                    app.stdin.flush()
                    expect(f"shown {section}")
                    time.sleep(0.5)  # the page's own reads
                time.sleep(2)
                sizes.append(resident_kib(app.pid) / 1024)
            return sizes
        finally:
            app.stdin.close()
            app.wait(timeout=10)
            gateway.terminate()
            gateway.wait(timeout=10)
            shutil.rmtree(home, ignore_errors=True)


def clock_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def idle(bundle, seconds):
    home, env, support = private_home()
    gateway = start_gateway(env, support)
    app = subprocess.Popen([install(home, bundle)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)  # settle: first frame, first health poll
        ticks = clock_ticks(app.pid)
        begin = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - begin
        used = (clock_ticks(app.pid) - ticks) / os.sysconf("SC_CLK_TCK")
        return resident_kib(app.pid) / 1024, 100 * used / elapsed
    finally:
        app.terminate()
        app.wait(timeout=10)
        gateway.terminate()
        gateway.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def main():
    values = {option("--idle", None), option("--only", None)}
    args = [a for a in sys.argv[1:] if not a.startswith("--") and a not in values]
    build = os.path.abspath(args[0] if args else f"{ROOT}/build/release")
    seconds = int(option("--idle", 60))
    only = option("--only", None)
    bundle = f"{build}/dev-bundle/Pylora.app"
    if only in (None, "startup"):
        runs, references = cold_start(bundle, f"{build}/bench/app/pylora-startup-probe", f"{build}/bench/app/pylora-startup-reference")
        median, reference = statistics.median(runs), statistics.median(references)
        print(f"cold start to first frame: median {median:.0f} ms over {len(runs)} runs (min {min(runs):.0f}, max {max(runs):.0f}); "
              f"minimal Qt Quick window {reference:.0f} ms (min {min(references):.0f}, max {max(references):.0f}); "
              f"ratio {median / reference:.2f}; goal at most 2.00")
    if only in (None, "visits"):
        sizes = visits(bundle, f"{build}/bench/app/pylora-visit-probe")
        print(f"resident memory after visiting every page: {sizes[0]:.1f} MiB after the first round, {sizes[-1]:.1f} MiB after "
              f"round {len(sizes)}, growth {sizes[-1] - sizes[0]:+.1f} MiB; goals: growth at most 2 MiB, at most 95 MiB")
        print("  per round: " + " ".join(f"{size:.1f}" for size in sizes))
    if only in (None, "idle"):
        rss, cpu = idle(bundle, seconds)
        print(f"resident memory after 5 s + {seconds} s idle: {rss:.1f} MiB; goal under 120 MiB")
        print(f"CPU while idle for {seconds} s with polls: {cpu:.2f} % of one core; goal under 1 %")


if __name__ == "__main__":
    main()
