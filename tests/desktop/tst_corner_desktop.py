#!/usr/bin/env python3
"""Vantorel's window in its corner on a real X11 desktop: Xvfb and openbox.

    tst_corner_desktop.py --vantorel PROGRAM --work DIR

Each case starts its own Xvfb (on a display number the server picks itself)
and openbox, runs the vantorel program on it, and changes the desktop under
the window as a session does: a panel (tint2) that reserves its strip after
Vantorel opened, grows, and goes; another main screen, a screen unplugged,
a resolution change (RandR monitors on Xvfb); and the user dragging the
title bar with the pointer (xdotool). The window's place is read back from
the X server (xwininfo), never from Vantorel.

Every process it starts is ended when the case ends, passes or fails, and
also if this script itself is killed.
"""

import argparse
import ctypes
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from sessionsupport import xvfb_display

PROGRAM = None
WORK = None

# How long a change may take to show, on a loaded machine; a passing case
# waits only as long as it needs.
DEADLINE = 10.0
# Vantorel's own start (the web engine) on a loaded machine.
START_DEADLINE = 60.0
# Vantorel takes a move for the window manager's within this long of its own
# placement or of a change of the screens (CornerKeeper::windowManagerGraceMs);
# a drag must come later to be the user's.
GRACE = 1.2
# Settling time after a burst (CornerKeeper::settleMs), with room for the
# window manager: to see that the window stays, look this long.
STAYS = 1.0

PR_SET_PDEATHSIG = 1


def die_with_us():
    # Ends the child if this script is killed (a ctest timeout) before it can
    # clean up; a normal end stops each child itself.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def poll(what, check, deadline=DEADLINE):
    end = time.monotonic() + deadline
    last = None
    while True:
        last = check()
        if last:
            return last
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {deadline} s")
        time.sleep(0.05)


class Desktop:
    """One X server with openbox, and the clients a case starts on it."""

    def __init__(self, work, size="1920x1080", monitors=None):
        self.work = work
        self.processes = []
        self.logs = []
        self.vantorel = None
        self.window = None
        try:
            self.start_desktop(size, monitors)
        except BaseException:
            self.close()
            raise

    def start_desktop(self, size, monitors):
        work = self.work
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["HOME"] = str(work / "home")
        (work / "home").mkdir()
        read_end, write_end = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24",
                            "+extension", "RANDR", "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write_end,))
        os.close(write_end)
        self.display = xvfb_display(read_end, DEADLINE)
        if not self.display:
            raise RuntimeError("Xvfb gave no display number:\n" + self.log_text())
        self.env["DISPLAY"] = self.display
        if monitors:
            self.set_monitors(monitors)
        self.start("openbox", ["openbox", "--sm-disable"])
        poll("openbox manages the screen",
             lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
             .startswith("_NET_SUPPORTING_WM_CHECK(WINDOW)"))

    # --- processes ---

    def start(self, name, arguments, env=None, **options):
        log = open(self.work / f"{name}-{len(self.logs)}.log", "wb")
        self.logs.append((name, log.name))
        process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, env=env or self.env,
                                   preexec_fn=die_with_us, **options)
        log.close()
        self.processes.append(process)
        return process

    def stop(self, process, wait=5.0):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(wait)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        # The clients before the server, the server last.
        for process in reversed(self.processes):
            self.stop(process)

    def log_text(self):
        parts = []
        for name, path in self.logs:
            text = pathlib.Path(path).read_text(errors="replace")
            parts.append(f"--- {name} ---\n{text[-3000:]}")
        return "\n".join(parts)

    def run(self, arguments, check=True):
        # Standard output only: the X tools' warnings go to standard error.
        try:
            result = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=self.env, timeout=DEADLINE,
                                    preexec_fn=die_with_us)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{' '.join(arguments)} did not answer within {DEADLINE} s") from None
        output = result.stdout.decode(errors="replace")
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(arguments)} failed ({result.returncode}):\n{output}"
                                 + result.stderr.decode(errors="replace"))
        return output

    # --- what the X server says ---

    def work_area(self):
        output = self.run(["xprop", "-root", "-notype", "_NET_WORKAREA"], check=False)
        numbers = [int(n) for n in re.findall(r"-?\d+", output.partition("=")[2])[:4]]
        return tuple(numbers) if len(numbers) == 4 else None

    def geometry(self):
        """The window's client area on the screen: x, y, width, height."""
        output = self.run(["xwininfo", "-id", self.window], check=False)
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            match = re.search(rf"{label}:\s+(-?\d+)", output)
            if not match:
                return None
            values[key] = int(match.group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def content_corner(self):
        # The content area fills the window below the menu bar: its
        # bottom-right corner is the window's.
        g = self.geometry()
        return (g[0] + g[2], g[1] + g[3]) if g else None

    def monitors(self):
        return self.run(["xrandr", "--listmonitors"], check=False)

    # --- RandR monitors, the screens Qt sees on this server ---

    def set_monitors(self, monitors):
        # Xvfb's one output covers the whole root; switched off, the
        # monitors set by hand are the only screens. The first request after
        # the server starts does not always take: ask until it has.
        def output_off():
            self.run(["xrandr", "--output", "screen", "--off"], check=False)
            return re.search(r"Monitors: 0\b", self.monitors())
        poll("Xvfb's output switched off", output_off)
        for monitor in monitors:
            self.run(["xrandr", "--setmonitor", *monitor, "none"])
        poll("the monitors in place", lambda: self.monitor_names() == {m[0].lstrip("*") for m in monitors})

    def monitor_names(self):
        return set(re.findall(r"^\s*\d+: [+*]*(\S+)", self.monitors(), re.MULTILINE))

    # --- Vantorel ---

    def start_vantorel(self):
        env = dict(self.env)
        env["QT_QPA_PLATFORM"] = "xcb"
        # What Vantorel took each move for, in its log should a case fail.
        env["QT_LOGGING_RULES"] = "vantorel.corner.debug=true"
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(name, None)
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700)
        env["XDG_RUNTIME_DIR"] = str(runtime)
        self.vantorel = self.start("vantorel", [PROGRAM], env=env)

        def shown():
            if self.vantorel.poll() is not None:
                raise AssertionError(f"vantorel ended ({self.vantorel.returncode}):\n{self.log_text()}")
            found = re.findall(r"^\d+$", self.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantorel$"],
                                                  check=False), re.MULTILINE)
            return found[0] if len(found) == 1 else None
        self.window = poll("Vantorel's window shown", shown, START_DEADLINE)

    def frame_extents(self):
        output = self.run(["xprop", "-id", self.window, "-notype", "_NET_FRAME_EXTENTS"], check=False)
        numbers = [int(n) for n in re.findall(r"\d+", output.partition("=")[2])]
        return tuple(numbers) if len(numbers) == 4 else None

    def drag_title_bar(self, dx, dy):
        """Drags the window by its title bar with the pointer, as a user does."""
        x, y, w, _ = self.geometry()
        _, _, top, _ = poll("the window's frame", self.frame_extents)
        grab_x, grab_y = x + w // 3, y - top // 2
        # Small steps with pauses: openbox starts a move only once the
        # pointer has left the press point while the button is down.
        self.run(["xdotool", "mousemove", str(grab_x), str(grab_y), "sleep", "0.1",
                  "mousedown", "1", "sleep", "0.1",
                  "mousemove", str(grab_x + 10), str(grab_y + 10), "sleep", "0.1",
                  "mousemove", str(grab_x + dx // 2), str(grab_y + dy // 2), "sleep", "0.1",
                  "mousemove", str(grab_x + dx), str(grab_y + dy), "sleep", "0.1",
                  "mouseup", "1"])


class CornerTest(unittest.TestCase):
    desktop_size = "1920x1080"
    monitors = None

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(dir=WORK, prefix=self._testMethodName + "-"))
        self.desktop = None
        try:
            self.desktop = Desktop(self.tmp, self.desktop_size, self.monitors)
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        if self.desktop:
            self.desktop.close()
            # ctest shows it only when the test fails.
            print(f"\n=== logs of {self._testMethodName}\n{self.desktop.log_text()}", flush=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def assert_follows(self, what, corner):
        d = self.desktop
        try:
            poll(what, lambda: d.content_corner() == corner)
        except AssertionError as error:
            raise AssertionError(f"{error}; content corner at {d.content_corner()}, expected {corner}, "
                                 f"work area {d.work_area()}") from None

    def assert_stays(self, what, geometry):
        # A change that must not move the window: look long enough for it to
        # have settled and been answered.
        end = time.monotonic() + STAYS
        while time.monotonic() < end:
            now = self.desktop.geometry()
            self.assertEqual(now, geometry, what)
            time.sleep(0.05)

    def drag_to(self, dx, dy):
        d = self.desktop
        before = d.geometry()
        time.sleep(GRACE)  # so that this move is the user's, not the window manager's
        d.drag_title_bar(dx, dy)
        expected = (before[0] + dx, before[1] + dy, before[2], before[3])
        try:
            poll("the window dropped where the pointer let go", lambda: d.geometry() == expected)
        except AssertionError as error:
            raise AssertionError(f"{error}: at {d.geometry()}, expected {expected}") from None
        return expected


class PanelTest(CornerTest):
    """One screen, 1920 x 1080; a panel (tint2) comes after Vantorel."""

    def configure_panel(self, height):
        rc = self.tmp / "tint2rc"
        # Whole or not at all: tint2 may be reading the previous one.
        new = self.tmp / "tint2rc.new"
        new.write_text(
            "panel_items = C\n"
            f"panel_size = 100% {height}\n"
            "panel_position = bottom center horizontal\n"
            "panel_layer = top\n"
            "strut_policy = follow_size\n"
            "autohide = 0\n"
            "time1_format = %H:%M\n")
        os.replace(new, rc)
        return rc

    def panel(self, height):
        rc = self.configure_panel(height)
        return self.desktop.start("tint2", ["tint2", "-c", str(rc)])

    def resize_panel(self, panel, height):
        self.configure_panel(height)
        panel.send_signal(signal.SIGUSR1)  # tint2 reads its configuration again

    def wait_work_area(self, area):
        poll(f"work area {area}", lambda: self.desktop.work_area() == area)

    def test_follows_a_panel_that_comes_grows_and_goes(self):
        d = self.desktop
        d.start_vantorel()
        self.assert_follows("opened in the corner of the whole screen", (1920, 1080))

        panel = self.panel(30)
        self.wait_work_area((0, 0, 1920, 1050))
        self.assert_follows("above the panel that came after it", (1920, 1050))

        self.resize_panel(panel, 60)
        self.wait_work_area((0, 0, 1920, 1020))
        self.assert_follows("above the panel grown to 60", (1920, 1020))

        # A burst: the panel resized three times in quick succession.
        for height in (45, 70, 40):
            self.resize_panel(panel, height)
            time.sleep(0.05)
        self.wait_work_area((0, 0, 1920, 1040))
        self.assert_follows("above the panel after a burst of sizes", (1920, 1040))

        d.stop(panel)
        self.wait_work_area((0, 0, 1920, 1080))
        self.assert_follows("back down once the panel is gone", (1920, 1080))

    def test_dragged_window_stays_through_a_new_work_area(self):
        d = self.desktop
        d.start_vantorel()
        self.assert_follows("opened in the corner", (1920, 1080))
        dropped = self.drag_to(-900, -500)

        panel = self.panel(30)
        self.wait_work_area((0, 0, 1920, 1050))
        self.assert_stays("the window stays where the user dropped it", dropped)
        d.stop(panel)
        self.wait_work_area((0, 0, 1920, 1080))
        self.assert_stays("and stays when the panel goes", dropped)


class ScreensTest(CornerTest):
    """Two screens side by side as RandR monitors on one Xvfb: L (main,
    1920 x 1080 at 0,0) and R (1920 x 1200 at 1920,0)."""

    desktop_size = "3840x1200"
    L = ("L", "1920/508x1080/286+0+0")
    R = ("R", "1920/508x1200/286+1920+0")
    monitors = [("*L", L[1]), R]

    def xrandr(self, *arguments):
        self.desktop.run(["xrandr", *arguments])

    def test_follows_the_main_screen(self):
        d = self.desktop
        d.start_vantorel()
        self.assert_follows("opened in the main screen's corner", (1920, 1080))

        # R becomes the main screen (the monitor set again, marked main).
        self.xrandr("--delmonitor", "R", "--setmonitor", "*R", self.R[1], "none")
        self.assert_follows("on the new main screen", (3840, 1200))
        self.xrandr("--delmonitor", "L", "--setmonitor", "*L", self.L[1], "none")
        self.assert_follows("back on L, main again", (1920, 1080))

    def test_main_screen_removed_and_resolution_changed(self):
        d = self.desktop
        d.start_vantorel()
        self.assert_follows("opened in the main screen's corner", (1920, 1080))

        # The screen the window is on goes: R is the only, so main, screen.
        self.xrandr("--delmonitor", "L")
        self.assert_follows("on the screen left", (3840, 1200))

        # L comes back at a lower resolution and is main again.
        self.xrandr("--setmonitor", "*L", "1600/423x900/238+0+0", "none")
        self.assert_follows("in the corner of L at 1600 x 900", (1600, 900))

    def test_dragged_window_returns_when_its_screen_goes(self):
        d = self.desktop
        d.start_vantorel()
        self.assert_follows("opened in the main screen's corner", (1920, 1080))
        x, y, _, _ = d.geometry()
        dropped = self.drag_to(2400 - x, 400 - y)
        self.assertGreaterEqual(dropped[0], 1920, "dropped wholly on R")

        # A change elsewhere leaves the user's place alone.
        self.xrandr("--setmonitor", "T", "800/211x600/159+0+0", "none")
        self.assert_stays("the user's place holds while its screen is there", dropped)
        self.xrandr("--delmonitor", "T")

        # R unplugged: openbox pulls the window's edge back onto L; Vantorel
        # takes it back to the corner, as the user's place is on no screen.
        self.xrandr("--delmonitor", "R")
        self.assert_follows("back in the main screen's corner", (1920, 1080))


def main():
    global PROGRAM, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantorel", required=True)
    parser.add_argument("--work", required=True)
    arguments, rest = parser.parse_known_args()
    PROGRAM = arguments.vantorel
    WORK = pathlib.Path(arguments.work)
    WORK.mkdir(parents=True, exist_ok=True)
    for tool in ("Xvfb", "openbox", "tint2", "xdotool", "xprop", "xwininfo", "xrandr"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps installs it")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
