#!/usr/bin/env python3
"""The starts that show nothing: `vantorel --version`, and a second start that
hands over to the running window, against an empty QCoreApplication program
that ends at once. Wall time from fork to exit, medians of RUNS each, run in
turn so that the machine's moods fall on all alike. Prints figures only.

    bench/compare/startonly.py VANTOREL BENCH_COREEMPTY [runs=30]
"""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, env):
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"{command} ended with {result.returncode}")
    return elapsed


def main():
    vantorel, empty = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(runtime),
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CACHE_HOME=str(home / ".cache"), QT_QPA_PLATFORM="offscreen",
                   QTWEBENGINE_DISABLE_SANDBOX="1")
        # The window the second starts hand over to, on a dead address.
        first = subprocess.Popen([vantorel, "--service", "https://127.0.0.1:9/vantorel.php"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(5)
            if first.poll() is not None:
                sys.exit("the first window did not stay up")
            contenders = {
                "empty QCoreApplication": [empty],
                "vantorel --version": [vantorel, "--version"],
                "second start, handing over": [vantorel],
            }
            times = {name: [] for name in contenders}
            for _ in range(runs):
                for name, command in contenders.items():
                    times[name].append(timed(command, env))
        finally:
            first.terminate()
            first.wait(30)
    floor = statistics.median(times["empty QCoreApplication"])
    for name, values in times.items():
        median = statistics.median(values)
        print(f"{name:30} {median * 1000:7.1f} ms  {median / floor:5.2f}x the empty QCoreApplication")


if __name__ == "__main__":
    main()
