#!/usr/bin/env python3
"""Measures the management app: cold start to the main window's first frame (offscreen, median
of 10), resident memory after 60 s idle against the development Gateway, and CPU over 60 s of
idle with the 5-second polls running. Figures are printed, never compared against a limit.

    bench/app/measure.py [build folder, default build/a2-release] [--idle SECONDS]

The build folder needs the targets dev-bundle and pylora-startup-probe. The app runs from a copy of
the development bundle installed in a private home, against the development Gateway started
directly (not through the login service), on a private session bus when run under
dbus-run-session.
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


def cold_start(bundle, probe, runs=10):
    times = []
    for _ in range(runs):
        home, env, support = private_home()
        try:
            executable = install(home, bundle, probe)
            begin = time.monotonic()
            process = subprocess.Popen([executable], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            for line in process.stdout:
                if line.strip() == "first-frame":
                    times.append((time.monotonic() - begin) * 1000)
                    break
            process.wait(timeout=30)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return statistics.median(times), times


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


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else f"{ROOT}/build/a2-release")
    seconds = 60
    if "--idle" in sys.argv:
        seconds = int(sys.argv[sys.argv.index("--idle") + 1])
    bundle = f"{build}/dev-bundle/Pylora.app"
    median, runs = cold_start(bundle, f"{build}/bench/app/pylora-startup-probe")
    print(f"cold start to first frame: median {median:.0f} ms over {len(runs)} runs "
          f"(min {min(runs):.0f}, max {max(runs):.0f}); goal under 400 ms")
    rss, cpu = idle(bundle, seconds)
    print(f"resident memory after 5 s + {seconds} s idle: {rss:.1f} MiB; goal under 120 MiB")
    print(f"CPU while idle for {seconds} s with polls: {cpu:.2f} % of one core; goal under 1 %")


if __name__ == "__main__":
    main()
