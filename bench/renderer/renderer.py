#!/usr/bin/env python3
"""How long the booking is away when the page's renderer dies, beside a fresh
start's time to the rendered page, in one run of the real window (the
program's own bench_vantorel) against the local service, on one virtual
display.

Per run, with a home and profile of its own:
  start     start -> the page's beacon (two frames after load): rendered
  back      SIGKILL of the renderer -> the first beacon after it: the last
            booking put back from memory, or the fresh one when it was drawn
            first: the booking on screen again
  fresh     SIGKILL -> the beacon of the app's page loaded again: the
            service's booking on screen again
then the same for a second end within ten minutes, whose reload waits the
retry schedule's first delay (10 s, spread 8-12 s) by design.
The beacon is fetched by the page's own script, which the put back carries
too; its path holds the number of the service's answer that carried it, so
the put back's says the page shown before, the fresh page's a later one.
Figures in milliseconds. Called by bench/renderer/run, which builds
the programs and starts Xvfb.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
import compare  # noqa: E402  (the service, the homes and the process trees of bench/compare)

BEACON = "/vantorel-bench/rendered"


def renderers(root, marker):
    """The page's renderers in the tree: a zygote's children, which keep its
    command line."""
    table = compare.all_processes()
    found = []
    for pid in compare.tree(root, marker):
        ppid, cmdline = table.get(pid, (0, b""))
        parent = table.get(ppid, (0, b""))[1]
        if b"--type=zygote" in cmdline and b"--type=zygote" in parent:
            found.append(pid)
    return found


def beacons_after(service, since, count, timeout):
    """The next count beacons after since: (time, number of the answer that
    carried it); None on time-out."""
    found = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for at, _, target in service.requests_since():
            if at >= since and BEACON in target:
                found.append((at, int(target.split("?")[0].rsplit("/", 1)[1])))
                if len(found) == count:
                    return found
        time.sleep(0.005)
    return None


def end_renderer(process, home, service, shown):
    """Kills the page's renderer while answer number shown is on screen; the
    times to the put back (a beacon of that answer) and to the fresh page (of
    a later one), in seconds, and the fresh page's number."""
    pids = renderers(process.pid, home)
    if len(pids) != 1:
        print(f"  renderers found: {pids}", flush=True)
        return None
    service.requests_since()
    killed = time.monotonic()
    os.kill(pids[0], 9)
    put_back = fresh = None
    deadline = killed + 40
    while time.monotonic() < deadline and fresh is None:
        beacon = beacons_after(service, killed, 1, deadline - time.monotonic())
        if not beacon:
            break
        at, number = beacon[0]
        if number == shown and put_back is None:
            put_back = at - killed
        elif number > shown:
            fresh = (at - killed, number)
    if fresh is None:
        print(f"  after the kill: put back {put_back}, no fresh page", flush=True)
        return None
    # When the fresh page is drawn within two frames of the put back, the
    # put back's beacon never comes: the booking was back with the fresh one.
    back = fresh[0] if put_back is None else min(put_back, fresh[0])
    return back, fresh[0], fresh[1]


def run_once(build, service, display, timeout):
    home, env = compare.fresh_home("vantorel-renderer-", service, display)
    command = [os.path.join(build, "bench/compare/bench_vantorel"), service.endpoint, service.certificate]
    service.requests_since()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        first = beacons_after(service, start, 1, timeout)
        if not first:
            print("  not rendered", flush=True)
            return None
        result = {"start": first[0][0] - start}
        shown = first[0][1]
        time.sleep(2)
        for name in ("first end", "second end"):
            times = end_renderer(process, home, service, shown)
            if not times:
                return None
            result[name] = times[:2]
            shown = times[2]
            time.sleep(2)
        return result
    finally:
        compare.stop_tree(process, home)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vantorel-renderer-service-")
    compare.SYSTEM_BUS = compare.SystemBus(folder)
    service = compare.Service(os.path.join(args.build, "bench/compare/bench_service"), folder)
    results, loads = [], []
    try:
        for run in range(args.runs):
            loads.append(os.getloadavg()[0])
            r = run_once(args.build, service, args.display, args.timeout)
            if r:
                results.append(r)
                ms = lambda seconds: f"{seconds * 1000:.0f}"
                print(f"run {run + 1}: start -> rendered {ms(r['start'])} ms; renderer killed -> booking back "
                      f"{ms(r['first end'][0])} ms, fresh booking {ms(r['first end'][1])} ms; "
                      f"killed again -> back {ms(r['second end'][0])} ms, fresh {ms(r['second end'][1])} ms",
                      flush=True)
    finally:
        service.stop()
        compare.SYSTEM_BUS.stop()
        shutil.rmtree(folder, ignore_errors=True)
    if not results:
        sys.exit("renderer: no run completed")

    def median(pick):
        values = [pick(r) for r in results]
        return f"{statistics.median(values) * 1000:.0f} ms ({min(values) * 1000:.0f}-{max(values) * 1000:.0f})"

    print(f"\nmedians of {len(results)} runs (min-max); one-minute load {min(loads):.2f}-{max(loads):.2f}")
    print(f"| fresh start -> page rendered | {median(lambda r: r['start'])} |")
    print(f"| renderer killed -> booking on screen again | {median(lambda r: r['first end'][0])} |")
    print(f"| renderer killed -> fresh booking on screen | {median(lambda r: r['first end'][1])} |")
    print(f"| killed again, within 10 min -> booking on screen again | {median(lambda r: r['second end'][0])} |")
    print(f"| killed again, within 10 min -> fresh booking (after the 8-12 s wait) | "
          f"{median(lambda r: r['second end'][1])} |")


if __name__ == "__main__":
    main()
