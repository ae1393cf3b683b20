#!/usr/bin/env python3
"""Vantorel against a Chromium app window on the same page, a bare
QWebEngineView on that page (the web engine's own cost), and an empty Qt
window as the floor, on one virtual display and one local service.

Each contender is started several times, the contenders alternating, each run
with a home and profile of its own. Per run:
  request   start -> the service receives the page request
  rendered  start -> the page's beacon (two frames after load; the bare window
            prints the time of its first paint instead)
  readable  start -> the first frame that shows the booking: Vantorel's picture
            of the last page when it has one ("readable" line), else rendered
  PSS       sum of Pss over the whole process tree, `settle` s after rendered
  idle CPU  utime+stime of the whole tree (reaped children included) over
            `idle` s with the page shown and nothing happening
Medians are printed with the ratio of each contender to Chromium, and of
Vantorel to the bare web view: what Vantorel costs on top of the engine.
Every contender gets a system bus of the bench's own with logind's name on
it, as a desktop has (--no-logind: none, and Vantorel checks the clock).
With --accessibility, the page's accessibility is weighed instead: Vantorel
as it starts (the page's accessibility on) against Vantorel with it off
(QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=0, the user's own setting), each with
no assistive technology (no session bus) and with one: a session bus of the
bench's own with the accessibility bus, its status set as a screen reader
sets it (ScreenReaderEnabled), and a pyatspi listener on every object, focus
and window event, as Orca listens.
Called by bench/compare/run, which builds the programs and starts Xvfb.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
CERTUTIL = shutil.which("certutil")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def all_processes():
    """pid -> (ppid, cmdline bytes) for every process we can see."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = read(f"/proc/{entry}/stat")
        if not stat:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        table[int(entry)] = (int(fields[1]), read(f"/proc/{entry}/cmdline") or b"")
    return table


def tree(root, marker):
    """root and its descendants, plus any process whose command line names the
    run's own folder (a helper that detached itself from the tree)."""
    table = all_processes()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, queue = set(), [root]
    while queue:
        pid = queue.pop()
        if pid in found or pid not in table:
            continue
        found.add(pid)
        queue.extend(children.get(pid, []))
    mark = marker.encode()
    for pid, (_, cmdline) in table.items():
        if mark in cmdline and pid not in found:
            found.add(pid)
            queue = [pid]
            while queue:
                for child in children.get(queue.pop(), []):
                    if child not in found:
                        found.add(child)
                        queue.append(child)
    return sorted(found)


def foreign_engines(ours):
    """Web-engine processes of other programs: they share library pages with
    ours, and so lower our PSS while they run."""
    return sum(1 for pid, (_, cmdline) in all_processes().items()
               if pid not in ours and (b"QtWebEngineProcess" in cmdline
                                       or cmdline.startswith(b"/usr/lib/chromium/")))


def pss_kib(pids):
    """(Pss, Pss_Anon, processes counted) summed over pids, in KiB. Pss also
    shares library pages with every other program that maps them; Pss_Anon is
    what the tree allocated itself."""
    total, anon, counted = 0, 0, 0
    for pid in pids:
        rollup = read(f"/proc/{pid}/smaps_rollup")
        if not rollup:
            continue
        counted += 1
        for line in rollup.splitlines():
            if line.startswith(b"Pss:"):
                total += int(line.split()[1])
            elif line.startswith(b"Pss_Anon:"):
                anon += int(line.split()[1])
    return total, anon, counted


def cpu_seconds(pids):
    """utime+stime+cutime+cstime: a child that ended and was reaped by a
    member of the tree still counts, through its parent."""
    ticks = 0
    for pid in pids:
        stat = read(f"/proc/{pid}/stat")
        if not stat:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return ticks / CLK_TCK


class Service:
    def __init__(self, program, folder):
        self.certificate = os.path.join(folder, "certificate.pem")
        self.authority = os.path.join(folder, "authority.pem")
        self.log_path = os.path.join(folder, "service.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([program, folder], stdout=self.log,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        self.endpoint = None
        while time.monotonic() < deadline and not self.endpoint:
            for line in open(self.log_path):
                if line.startswith("endpoint "):
                    self.endpoint = line.split()[1]
            time.sleep(0.05)
        if not self.endpoint:
            sys.exit("compare: the local service did not start")
        self.offset = os.path.getsize(self.log_path)

    def requests_since(self):
        """Requests logged since the previous call: (monotonic time, method, target)."""
        with open(self.log_path) as f:
            f.seek(self.offset)
            text = f.read()
        cut = text.rfind("\n") + 1
        self.offset += len(text[:cut].encode())
        out = []
        for line in text[:cut].splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3:
                out.append((float(parts[0]), parts[1], parts[2]))
        return out

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def stop_tree(process, marker):
    pids = tree(process.pid, marker)
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass
    for pid in tree(process.pid, marker) if process.poll() is None else pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    if process.poll() is None:
        process.wait(10)


class AssistiveTechnology:
    """A session bus, the accessibility bus on it, and a listener standing in
    for a screen reader."""

    def __init__(self, display):
        self.processes = []
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = display
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
        self.processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.processes.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                               env=env, stdin=subprocess.DEVNULL))
        deadline = time.monotonic() + 20
        while subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress"], env=env, capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                sys.exit("compare: the accessibility bus did not start")
            time.sleep(0.1)
        for prop in ("IsEnabled", "ScreenReaderEnabled"):
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", f"string:{prop}",
                            "variant:boolean:true"], env=env, check=True, capture_output=True)
        self.processes.append(subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "screenreader.py")],
            env=env, stdin=subprocess.DEVNULL))
        self.address = env["DBUS_SESSION_BUS_ADDRESS"]

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(10)


class SystemBus:
    """A system bus of the bench's own with a name owner for logind on it,
    so that every contender meets what a desktop has: Vantorel then takes
    resumes from logind's signal and runs no clock check. (Nothing here ever
    sends the signal: an idle desktop does not sleep.)"""

    def __init__(self, folder):
        self.processes = []
        config = os.path.join(folder, "system.conf")
        socket_path = os.path.join(folder, "system_bus_socket")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f'<busconfig><type>system</type><listen>unix:path={socket_path}</listen>'
                    '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        self.processes.append(subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork"],
                                               stdin=subprocess.DEVNULL))
        self.address = f"unix:path={socket_path}"
        owner = ("import sys\nfrom gi.repository import Gio, GLib\n"
                 "c = Gio.DBusConnection.new_for_address_sync(sys.argv[1], "
                 "Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, "
                 "None, None)\n"
                 "Gio.bus_own_name_on_connection(c, 'org.freedesktop.login1', Gio.BusNameOwnerFlags.NONE, None, None)\n"
                 "GLib.MainLoop().run()\n")
        deadline = time.monotonic() + 20
        while not os.path.exists(socket_path):
            if time.monotonic() > deadline:
                sys.exit("compare: the system bus did not start")
            time.sleep(0.05)
        self.processes.append(subprocess.Popen(["/usr/bin/python3", "-c", owner, self.address],
                                               stdin=subprocess.DEVNULL))
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        while b"org.freedesktop.login1" not in subprocess.run(
                ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.ListNames"], env=env, capture_output=True).stdout:
            if time.monotonic() > deadline:
                sys.exit("compare: no logind name on the system bus")
            time.sleep(0.1)

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(10)


# The system bus every contender gets (set in main).
SYSTEM_BUS = None
# Extra environment per contender, by name.
ENVIRONMENTS = {}


def picture_in(home):
    for folder, _, files in os.walk(home):
        if "last page.png" in files:
            return os.path.join(folder, "last page.png")
    return None


def fresh_home(prefix, service, display):
    """A new home for one run, trusting the service, and the environment that
    points the contender at it."""
    home = tempfile.mkdtemp(prefix=prefix)
    for sub in (".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    if CERTUTIL:
        # The service's authority in the home's NSS database, where both web
        # engines look for the user's own trust anchors, as a lab would install
        # its own: no run pays for a certificate error.
        nssdb = f"sql:{home}/.pki/nssdb"
        os.makedirs(f"{home}/.pki/nssdb")
        subprocess.run([CERTUTIL, "-d", nssdb, "-N", "--empty-password"], check=True)
        subprocess.run([CERTUTIL, "-d", nssdb, "-A", "-t", "C,,", "-n", "vantorel-bench",
                        "-i", service.authority], check=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("QTWEBENGINE_CHROMIUM_FLAGS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
                        "DBUS_SESSION_BUS_ADDRESS")}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{home}/runtime",
               DISPLAY=display, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    if SYSTEM_BUS:
        env["DBUS_SYSTEM_BUS_ADDRESS"] = SYSTEM_BUS.address
    return home, env


def run_once(name, command_for, service, display, idle, settle, timeout, prime=False):
    home, env = fresh_home(f"vantorel-compare-{name}-", service, display)
    env.update(ENVIRONMENTS.get(name, {}))
    out_path = os.path.join(home, "stdout")
    if prime:
        # A run before, in the same home, that leaves the picture of its page.
        with open(os.devnull, "w") as out:
            process = subprocess.Popen(command_for(home), env=env, stdout=out,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not picture_in(home) and process.poll() is None:
            time.sleep(0.05)
        stop_tree(process, home)
        if not picture_in(home):
            print(f"  {name}: no picture kept by the run before", flush=True)
            shutil.rmtree(home, ignore_errors=True)
            return None
    service.requests_since()  # forget what came before this run
    with open(out_path, "w") as out:
        start = time.monotonic()
        process = subprocess.Popen(command_for(home), env=env, stdout=out,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
    result = {"request": None, "rendered": None, "readable": None}
    try:
        deadline = start + timeout
        while time.monotonic() < deadline and result["rendered"] is None:
            for at, method, target in service.requests_since():
                if method == "GET" and "vantorel=" in target and result["request"] is None:
                    result["request"] = at - start
                elif "/vantorel-bench/rendered" in target and result["rendered"] is None:
                    result["rendered"] = at - start
            for line in open(out_path):
                if line.startswith("shown "):
                    result["rendered"] = float(line.split()[1]) - start
                elif line.startswith("readable ") and result["readable"] is None:
                    result["readable"] = float(line.split()[1]) - start
            if process.poll() is not None:
                break
            time.sleep(0.005)
        if result["rendered"] is None:
            print(f"  {name}: not rendered within {timeout} s (exit {process.poll()})", flush=True)
            return None
        if result["readable"] is None or result["readable"] > result["rendered"]:
            result["readable"] = result["rendered"]
        time.sleep(settle)
        pids = tree(process.pid, home)
        result["pss"], result["anon"], result["processes"] = pss_kib(pids)
        result["foreign"] = foreign_engines(set(pids))
        cpu0 = cpu_seconds(tree(process.pid, home))
        time.sleep(idle)
        cpu1 = cpu_seconds(tree(process.pid, home))
        result["cpu"] = cpu1 - cpu0
        result["pss_after_idle"], _, _ = pss_kib(tree(process.pid, home))
        return result
    finally:
        stop_tree(process, home)
        shutil.rmtree(home, ignore_errors=True)


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "s":
        # Milliseconds: a first paint of 0.02 s beside 0.04 s gives no ratio
        # one could read in hundredths.
        return f"{value * 1000:.0f} ms"
    if unit == "MiB":
        return f"{value / 1024:.1f} MiB"
    if unit == "cpu":
        return f"{value:.2f} s"
    return str(value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--baseline-build", help="a build of an earlier src/, shown as 'before'")
    parser.add_argument("--display", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--settle", type=float, default=3)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--only", default="", help="comma-separated contenders to run")
    parser.add_argument("--no-logind", action="store_true",
                        help="no system bus: Vantorel falls back to its clock check for resumes")
    parser.add_argument("--accessibility", action="store_true",
                        help="weigh the page's accessibility, with and without a screen reader")
    args = parser.parse_args()

    global SYSTEM_BUS
    folder = tempfile.mkdtemp(prefix="vantorel-compare-service-")
    if not args.no_logind:
        SYSTEM_BUS = SystemBus(folder)
    service = Service(os.path.join(args.build, "bench/compare/bench_service"), folder)
    page = f"{service.endpoint}?vantorel=0"
    chromium = shutil.which("chromium") or "chromium"

    vantorel = lambda home: [os.path.join(args.build, "bench/compare/bench_vantorel"),
                             service.endpoint, service.certificate]
    # The plain page, as where no page module loads (the Windows build).
    plain = lambda home: vantorel(home) + ["--plain-page"]
    contenders = [("Vantorel", vantorel), ("Vantorel, last page kept", vantorel),
                  ("Vantorel plain page", plain), ("Vantorel plain page, last page kept", plain)]
    primed = {"Vantorel, last page kept", "Vantorel plain page, last page kept"}
    if args.baseline_build:
        contenders.append(("Vantorel before", lambda home: [
            os.path.join(args.baseline_build, "bench/compare/bench_vantorel"),
            service.endpoint, service.certificate]))
    contenders += [
        ("Chromium --app", lambda home: [
            chromium, f"--app={page}", "--window-size=346,181", f"--user-data-dir={home}/chromium",
            "--no-sandbox", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic",
            "--no-default-browser-check", "--ignore-certificate-errors"]),
        ("bare web view", lambda home: [os.path.join(args.build, "bench/compare/bench_bareview"),
                                        page, service.certificate]),
        ("bare Qt window", lambda home: [os.path.join(args.build, "bench/compare/bench_bare")]),
    ]
    # The same window on a profile that keeps nothing: what the persistent
    # profile costs.
    contenders.append(("Vantorel off the record", lambda home: [
        os.path.join(args.build, "bench/compare/bench_vantorel"),
        service.endpoint, service.certificate, "--off-the-record"]))
    reader = None
    if args.accessibility:
        reader = AssistiveTechnology(args.display)
        vantorel = contenders[0][1]
        off = {"QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY": "0"}
        with_reader = {"DBUS_SESSION_BUS_ADDRESS": reader.address}
        contenders = [("Vantorel", vantorel), ("Vantorel, page a11y off", vantorel),
                      ("Vantorel + reader", vantorel), ("Vantorel, page a11y off + reader", vantorel),
                      ("bare web view", dict(contenders)["bare web view"])]
        ENVIRONMENTS.update({"Vantorel, page a11y off": off, "Vantorel + reader": with_reader,
                             "Vantorel, page a11y off + reader": dict(off, **with_reader)})
    if args.only:
        # Names hold commas followed by a space ("Vantorel, last page kept").
        wanted = [name.strip() for name in re.split(r",(?! )", args.only)]
        contenders = [c for c in contenders if c[0] in wanted]

    print(f"service {service.endpoint}; Chromium is started with --ignore-certificate-errors; "
          + ("the service's authority is also in each run's NSS database (~/.pki/nssdb), which "
             "both engines trust, so neither meets a certificate error" if CERTUTIL else
             "no certutil: Vantorel's page trusts the authority through Qt Network's store, as the "
             "product does on Linux, which costs it one extra verification"))
    print(f"{args.runs} runs each, alternating; PSS {args.settle:g} s after rendered; "
          f"idle CPU over {args.idle:g} s", flush=True)
    results = {name: [] for name, _ in contenders}
    loads = []
    for round_ in range(args.runs):
        # Rotate who goes first, so that no contender always follows the same one.
        order = contenders[round_ % len(contenders):] + contenders[:round_ % len(contenders)]
        for name, command_for in order:
            loads.append(os.getloadavg()[0])
            r = run_once(name, command_for, service, args.display, args.idle, args.settle, args.timeout,
                         prime=name in primed)
            if r:
                results[name].append(r)
                print(f"  run {round_ + 1} {name:16} request {fmt(r['request'], 's'):>8}  "
                      f"readable {fmt(r['readable'], 's'):>8}  "
                      f"rendered {fmt(r['rendered'], 's'):>8}  PSS {fmt(r['pss'], 'MiB'):>10} "
                      f"(anon {fmt(r['anon'], 'MiB')}) "
                      f"({r['processes']} processes)  idle CPU {r['cpu']:.2f} s  "
                      f"PSS after idle {fmt(r['pss_after_idle'], 'MiB')}  load {loads[-1]:.2f}  "
                      f"other web-engine processes {r['foreign']}",
                      flush=True)
    service.stop()
    if reader:
        reader.stop()
    if SYSTEM_BUS:
        SYSTEM_BUS.stop()
    shutil.rmtree(folder, ignore_errors=True)

    def median(name, key):
        values = [r[key] for r in results[name] if r.get(key) is not None]
        return statistics.median(values) if values else None

    reference = "Chromium --app"
    engine = "bare web view"
    rows = [("start → page request", "request", "s"), ("start → booking readable", "readable", "s"),
            ("start → page rendered", "rendered", "s"),
            ("PSS, whole tree", "pss", "MiB"), ("anonymous part of it", "anon", "MiB"), (f"CPU over {args.idle:g} s idle", "cpu", "cpu"),
            ("processes", "processes", "n")]
    names = [name for name, _ in contenders]
    print()
    print(f"medians of {args.runs} alternating runs; load average (1 min) during the runs: "
          f"min {min(loads):.2f}, median {statistics.median(loads):.2f}, max {max(loads):.2f}")
    # Each contender against Chromium, then Vantorel (and the baseline)
    # against the engine alone.
    pairs = [(n, reference) for n in names if n != reference and reference in names]
    pairs += [(n, engine) for n in names if n.startswith("Vantorel") and engine in names]
    header = "| | " + " | ".join(names) + "".join(f" | {a} / {b}" for a, b in pairs) + " |"
    print(header)
    print("|---|" + "---:|" * (len(names) + len(pairs)))
    for label, key, unit in rows:
        cells = [fmt(median(n, key), unit) for n in names]
        ratios = []
        for a_name, b_name in pairs:
            a, b = median(a_name, key), median(b_name, key)
            ratios.append(f"{a / b:.2f}" if a is not None and b else "-")
        print(f"| {label} | " + " | ".join(cells + ratios) + " |")
    print("(the bare Qt window makes no request; its 'rendered' is its first paint; "
          "'readable' is the page rendered except for Vantorel with a picture of its last page)")
    kept = "Vantorel, last page kept"
    if kept in names and engine in names and median(kept, "readable") and median(engine, "rendered"):
        print(f"booking readable with the last page kept / bare web view's page rendered: "
              f"{median(kept, 'readable') / median(engine, 'rendered'):.2f}")
    kept, off = "Vantorel", "Vantorel off the record"
    if kept in names and off in names:
        ratios = []
        for label, key, unit in rows[:6]:
            a, b = median(kept, key), median(off, key)
            ratios.append(f"{label} {a / b:.3f}" if a is not None and b else f"{label} -")
        print("persistent profile / off the record: " + "; ".join(ratios))
    for on, off in (("Vantorel", "Vantorel, page a11y off"),
                    ("Vantorel + reader", "Vantorel, page a11y off + reader")):
        if on in names and off in names:
            ratios = []
            for label, key, unit in rows[:5]:
                a, b = median(on, key), median(off, key)
                ratios.append(f"{label} {a / b:.3f}" if a is not None and b else f"{label} -")
            print(f"{on} / {off}: " + "; ".join(ratios))


if __name__ == "__main__":
    main()
