#!/usr/bin/env python3
"""Runs one Windows test program under Wine, as CTest's emulator for the
Windows build: a Wine prefix of its own (a copy of one booted once for the
build), an Xvfb of its own, the DLL folders on WINEPATH. The exit status is
the program's.

    wine-run.py --work DIR [--dll-folder DIR]... [--qtest] -- PROGRAM [ARGUMENT]...

--qtest: the program is a Qt Test program, whose report is asked into a file
and printed here once it has ended (under Wine its standard output is lost).
"""

import argparse
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import winesupport  # noqa: E402


def template(work):
    """The prefix every run copies, booted by the first run that needs it."""
    folder = work / "template"
    with open(work / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (folder / ".booted").exists():
            shutil.rmtree(folder, ignore_errors=True)
            wine = winesupport.Wine(folder)
            wine.close()
            (folder / ".booted").touch()
    return folder / "prefix"


def main():
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--dll-folder", action="append", default=[])
    parser.add_argument("--qtest", action="store_true")
    arguments = parser.parse_args(sys.argv[1:split])
    program = sys.argv[split + 1:]
    if not program:
        sys.exit(__doc__)
    work = pathlib.Path(arguments.work)
    work.mkdir(parents=True, exist_ok=True)

    run = work / "runs" / f"{pathlib.Path(program[0]).stem}-{os.getpid()}"
    shutil.rmtree(run, ignore_errors=True)
    display = wine = None
    try:
        display = winesupport.Display(run / "display")
        wine = winesupport.Wine(run / "wine", display=display, template=template(work))
        wine.env["WINEPATH"] = ";".join(winesupport.windows_path(f) for f in arguments.dll_folder)
        report = run / "report.txt"
        if arguments.qtest:
            program = [*program, "-o", f"{winesupport.windows_path(report)},txt"]
        try:
            result = subprocess.run(["wine", *program], env=wine.env, stdin=subprocess.DEVNULL,
                                    preexec_fn=winesupport.die_with_us)
        finally:
            if report.exists():
                sys.stdout.write(report.read_text(errors="replace"))
                sys.stdout.flush()
        return result.returncode
    finally:
        if wine:
            wine.close()
        if display:
            display.close()
        shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
