#!/usr/bin/env python3
"""Vantorel started as on a Wayland session, on a real compositor: mutter,
headless, with its Xwayland.

    tst_wayland_desktop.py --vantorel PROGRAM --certificates DIR --work DIR

One mutter (--headless --wayland --virtual-monitor 1920x1080) runs under
dbus-run-session with a 0700 runtime folder for the whole script; it starts
Xwayland and names its display in its log. Each case starts the real
program against a local reservation service with the session's variables
(WAYLAND_DISPLAY, DISPLAY, XDG_SESSION_TYPE=wayland) and no
QT_QPA_PLATFORM unless the case is a user's choice, and reads the outcome
from outside: the window's place from the X side (xwininfo, xprop), the
Wayland side from the client's own protocol log (WAYLAND_DEBUG).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# Nothing written into the source tree when the helper module is imported.
sys.dont_write_bytecode = True
from sessionsupport import parse_arguments, SERVICE_PATH, LocalTlsService, Processes, log_of, poll, test_home

PROGRAM = None
CERTIFICATES = None
WORK = None
START_DEADLINE = 60.0
SIZE = (1920, 1080)
NOTICE = "c'est le bureau qui place la fenêtre"
APP_ID = 'set_app_id("org.vantorel.Vantorel")'


class Mutter:
    def __init__(self, work):
        self.work = work
        self.processes = Processes(work)
        runtime = work / "runtime"
        runtime.mkdir(mode=0o700)
        self.wayland = "vantorel-test-wayland"
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY")}
        env["XDG_RUNTIME_DIR"] = str(runtime)
        self.env = env
        self.mutter = self.processes.start("mutter", [
            "dbus-run-session", "--", "mutter", "--headless", "--wayland",
            "--virtual-monitor", f"{SIZE[0]}x{SIZE[1]}", f"--wayland-display={self.wayland}"], env, group=True)
        try:
            found = poll("mutter names its X11 display", self.x11_display, 30.0)
            self.display = f":{found}"
            self.xauthority = str(poll("Xwayland's authority file",
                                       lambda: next(iter(runtime.glob(".mutter-Xwaylandauth.*")), None)))
            self.x_env = dict(env, DISPLAY=self.display, XAUTHORITY=self.xauthority)
            poll("the window manager on Xwayland",
                 lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(["xprop", "-root",
                                                                         "_NET_SUPPORTING_WM_CHECK"]), 30.0)
        except BaseException:
            self.processes.close()
            raise

    def x11_display(self):
        if self.mutter.poll() is not None:
            raise AssertionError(f"mutter ended ({self.mutter.returncode}):\n{self.processes.logs()}")
        match = re.search(r"Using public X11 display :(\d+)", log_of(self.mutter))
        return match.group(1) if match else None

    def x(self, arguments):
        result = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                                env=self.x_env, timeout=10)
        return result.stdout.decode(errors="replace")

    def work_area(self):
        output = self.x(["xprop", "-root", "-notype", "_NET_WORKAREA"])
        numbers = [int(n) for n in re.findall(r"-?\d+", output.partition("=")[2])[:4]]
        return tuple(numbers) if len(numbers) == 4 else None

    def vantorel_windows(self):
        return re.findall(r"^\d+$", self.x(["xdotool", "search", "--onlyvisible", "--name", "^Vantorel$"]), re.MULTILINE)

    def geometry(self, window):
        output = self.x(["xwininfo", "-id", window])
        values = []
        for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            match = re.search(rf"{label}:\s+(-?\d+)", output)
            if not match:
                return None
            values.append(int(match.group(1)))
        return tuple(values)

    def frame_extents(self, window):
        output = self.x(["xprop", "-id", window, "-notype", "_NET_FRAME_EXTENTS"])
        numbers = [int(n) for n in re.findall(r"\d+", output.partition("=")[2])]
        return tuple(numbers) if len(numbers) == 4 else None

    def close(self):
        self.processes.close()


class WaylandSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(dir=WORK, prefix="mutter-"))
        cls.mutter = Mutter(cls.work)
        cls.service = LocalTlsService(CERTIFICATES)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.mutter.close()
        print(f"\n=== mutter's log\n{cls.mutter.processes.logs()}", flush=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(dir=self.work, prefix="case-"))
        self.processes = Processes(self.tmp)

    def tearDown(self):
        self.processes.close()
        print(f"\n=== logs of {self._testMethodName}\n{self.processes.logs()}", flush=True)

    def start_vantorel(self, display=True, **extra):
        """The program as a user's session starts it: the session's variables,
        and ctest's QT_QPA_PLATFORM=offscreen gone."""
        env = {key: value for key, value in os.environ.items()
               if key not in ("QT_QPA_PLATFORM", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        env.update(test_home(self.tmp / "home", CERTIFICATES))
        # The compositor's socket is in its runtime folder; the case's own
        # folder holds Vantorel's instance socket.
        env["WAYLAND_DISPLAY"] = str(self.work / "runtime" / self.mutter.wayland)
        env["XDG_SESSION_TYPE"] = "wayland"
        if display:
            env["DISPLAY"] = self.mutter.display
            env["XAUTHORITY"] = self.mutter.xauthority
        env.update(extra)
        self.vantorel = self.processes.start("vantorel", [PROGRAM, "--service", self.service.endpoint], env)
        return self.vantorel

    def running_log(self):
        if self.vantorel.poll() is not None:
            raise AssertionError(f"vantorel ended ({self.vantorel.returncode}):\n{self.processes.logs()}")
        return log_of(self.vantorel)

    def test_unchosen_platform_is_xwayland_and_the_window_in_the_corner(self):
        m = self.mutter
        self.start_vantorel()

        def shown():
            self.running_log()
            found = m.vantorel_windows()
            return found[0] if len(found) == 1 and m.geometry(found[0]) else None
        window = poll("Vantorel's window on Xwayland", shown, START_DEADLINE)
        area = poll("the work area", m.work_area)
        extents = poll("the window's frame", lambda: m.frame_extents(window))
        left, right, top, bottom = extents
        right_edge, bottom_edge = area[0] + area[2], area[1] + area[3]

        def frame_corner():
            x, y, w, h = m.geometry(window)
            return x + w + right, y + h + bottom
        try:
            poll("the frame in the work area's bottom-right corner",
                 lambda: frame_corner() == (right_edge, bottom_edge))
        except AssertionError as error:
            raise AssertionError(f"{error}: frame corner {frame_corner()}, work area {area}, "
                                 f"client {m.geometry(window)}, extents {extents}") from None
        wm_class = m.x(["xprop", "-id", window, "WM_CLASS"])
        # What a tiling compositor's rule names, as docs/using.md gives it.
        self.assertIn('"vantorel", "Vantorel"', wm_class)
        print(f"Vantorel on Xwayland: {wm_class.strip()}; frame {extents}; work area {area}", flush=True)
        poll("the page asked of the local service",
             lambda: any(r.startswith(f"GET {SERVICE_PATH}?vantorel=") for r in self.service.requests))
        self.assertNotIn(NOTICE, self.running_log(), "nothing to say where Vantorel places its window")

    def test_users_wayland_choice_is_kept(self):
        m = self.mutter
        self.start_vantorel(QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client")
        # Its own toplevel, named on the Wayland side only.
        poll("Vantorel's toplevel on Wayland", lambda: APP_ID in self.running_log(), START_DEADLINE)
        poll("its title", lambda: 'set_title("Vantorel")' in self.running_log())
        self.assertEqual(m.vantorel_windows(), [], "no X window of Vantorel's")
        self.assertNotIn(NOTICE, self.running_log(), "the user chose: nothing said")

    def test_native_wayland_only_starts_and_says_so_once(self):
        m = self.mutter
        self.start_vantorel(display=False, WAYLAND_DEBUG="client")
        poll("Vantorel's toplevel on Wayland", lambda: APP_ID in self.running_log(), START_DEADLINE)
        self.assertEqual(m.vantorel_windows(), [])
        self.assertEqual(self.running_log().count(NOTICE), 1, "said once")


def main():
    global PROGRAM, CERTIFICATES, WORK
    PROGRAM, CERTIFICATES, WORK, rest = parse_arguments(("mutter", "Xwayland", "dbus-run-session", "xdotool", "xprop", "xwininfo", "certutil"))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
