#!/usr/bin/env python3
"""Who wakes while the page is shown and nothing happens: per thread of every
process of each contender's tree, the times it was put on a CPU and the CPU
time it took over `idle` seconds, from /proc/<pid>/task/<tid>/schedstat
(nanoseconds and run count, where /proc/<pid>/stat only counts 10 ms ticks).
Threads are grouped by process kind (the program, the engine's render,
GPU and utility processes) and thread name, summed over the runs.

    python3 bench/compare/wakeups.py --build build/bench-soak --display :99 \
        [--runs 2] [--idle 60] [--only "Vantorel,bare web view"]

Uses compare.py's service, system bus and homes; start Xvfb first, as
bench/compare/run does.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402


def kind(pid):
    cmdline = (compare.read(f"/proc/{pid}/cmdline") or b"").split(b"\0")
    if b"QtWebEngineProcess" in cmdline[0]:
        for arg in cmdline:
            if arg.startswith(b"--type="):
                sub = [a for a in cmdline if a.startswith(b"--utility-sub-type=")]
                return arg[7:].decode() + (" " + sub[0].split(b"=")[1].decode() if sub else "")
        return "engine"
    return os.path.basename(cmdline[0].decode(errors="replace")) or "?"


def threads(pids):
    """(process kind, thread name, tid) -> (cpu ns, run count)."""
    out = {}
    for pid in pids:
        what = kind(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            stat = compare.read(f"/proc/{pid}/task/{tid}/schedstat")
            name = compare.read(f"/proc/{pid}/task/{tid}/comm")
            if not stat or name is None:
                continue
            ns, _, runs = (int(x) for x in stat.split())
            out[(what, name.decode().strip(), int(tid))] = (ns, runs)
    return out


def measure(name, command_for, service, display, idle, settle, timeout):
    home, env = compare.fresh_home(f"vantorel-wakeups-{name.replace(' ', '-')}-", service, display)
    service.requests_since()
    out_path = os.path.join(home, "stdout")
    with open(out_path, "w") as out:
        process = subprocess.Popen(command_for(home), env=env, stdout=out,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + timeout
        rendered = False
        while time.monotonic() < deadline and not rendered and process.poll() is None:
            rendered = any("/vantorel-bench/rendered" in target for _, _, target in service.requests_since())
            rendered = rendered or any(line.startswith("shown ") for line in open(out_path))
            time.sleep(0.01)
        if not rendered:
            print(f"  {name}: not rendered", flush=True)
            return None, []
        time.sleep(settle)
        before = threads(compare.tree(process.pid, home))
        time.sleep(idle)
        after = threads(compare.tree(process.pid, home))
        requests = service.requests_since()
        delta = {}
        for key, (ns, runs) in after.items():
            ns0, runs0 = before.get(key, (0, 0))
            delta[key] = (ns - ns0, runs - runs0)
        return delta, requests
    finally:
        compare.stop_tree(process, home)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--settle", type=float, default=3)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--only", default="Vantorel,bare web view")
    parser.add_argument("--no-logind", action="store_true")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vantorel-wakeups-service-")
    if not args.no_logind:
        compare.SYSTEM_BUS = compare.SystemBus(folder)
    service = compare.Service(os.path.join(args.build, "bench/compare/bench_service"), folder)
    page = f"{service.endpoint}?vantorel=0"
    contenders = {
        "Vantorel": lambda home: [os.path.join(args.build, "bench/compare/bench_vantorel"),
                                  service.endpoint, service.certificate],
        "Vantorel off the record": lambda home: [os.path.join(args.build, "bench/compare/bench_vantorel"),
                                                 service.endpoint, service.certificate, "--off-the-record"],
        "bare web view": lambda home: [os.path.join(args.build, "bench/compare/bench_bareview"),
                                       page, service.certificate],
    }
    wanted = [n for n in args.only.split(",") if n in contenders]
    totals = {n: collections.Counter() for n in wanted}
    cpu = {n: collections.Counter() for n in wanted}
    done = collections.Counter()
    for round_ in range(args.runs):
        for name in wanted:
            delta, requests = measure(name, contenders[name], service, args.display, args.idle,
                                      args.settle, args.timeout)
            if delta is None:
                continue
            done[name] += 1
            for (what, thread, _), (ns, runs) in delta.items():
                totals[name][(what, thread)] += runs
                cpu[name][(what, thread)] += ns
            print(f"  run {round_ + 1} {name}: {sum(r for _, r in delta.values())} runs on a CPU, "
                  f"{sum(ns for ns, _ in delta.values()) / 1e6:.1f} ms CPU; "
                  f"requests while idle: {[t for _, _, t in requests] or 'none'}", flush=True)
    service.stop()
    if compare.SYSTEM_BUS:
        compare.SYSTEM_BUS.stop()
    shutil.rmtree(folder, ignore_errors=True)

    for name in wanted:
        n = max(done[name], 1)
        print(f"\n{name}: per {args.idle:g} s idle, mean of {done[name]} runs")
        print(f"| process | thread | times on a CPU | CPU ms |")
        print("|---|---|--:|--:|")
        for key, runs in sorted(totals[name].items(), key=lambda kv: -kv[1]):
            if runs or cpu[name][key]:
                print(f"| {key[0]} | {key[1]} | {runs / n:.1f} | {cpu[name][key] / n / 1e6:.2f} |")
        print(f"| all | | {sum(totals[name].values()) / n:.1f} | {sum(cpu[name].values()) / n / 1e6:.2f} |")


if __name__ == "__main__":
    main()
