#!/usr/bin/env python3
"""What a screen reader reads of Vantorel's real window, through AT-SPI.

    tst_screen_reader.py --vantorel PROGRAM --certificates DIR --work DIR

Each case starts Xvfb, a session bus of its own (dbus-daemon --session), the
accessibility bus on it (at-spi-bus-launcher, which starts
at-spi2-registryd), then the real program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
and nothing else of the page's accessibility: what the page shows must be
there because Vantorel turns it on. The tree is read with pyatspi, run by
Debian's /usr/bin/python3, as an assistive technology reads it.
"""

import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

# Nothing written into the source tree when the helper module is imported.
sys.dont_write_bytecode = True
from sessionsupport import parse_arguments, BOOKING_LINE, HEADING, SERVICE_PATH, LocalTlsService, Processes, dead_endpoint, log_of, poll, test_home

PROGRAM = None
CERTIFICATES = None
WORK = None
START_DEADLINE = 60.0
DEBIAN_PYTHON = "/usr/bin/python3"
DUMPER = pathlib.Path(__file__).with_name("atspi_dump.py")
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def read_line(fd, what, deadline=10.0):
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], deadline)
        chunk = os.read(fd, 256) if ready else b""
        if not chunk:
            raise AssertionError(f"{what}: nothing read")
        data += chunk
    return data.decode().strip()


class ScreenReaderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(dir=WORK, prefix="case-"))
        self.processes = Processes(self.tmp)
        try:
            self.start_session()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        self.processes.close()
        print(f"\n=== logs of {self._testMethodName}\n{self.processes.logs()}", flush=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_session(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
        env.update(test_home(self.tmp / "home", CERTIFICATES))
        read_end, write_end = os.pipe()
        self.processes.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp", "-noreset"], env, pass_fds=(write_end,))
        os.close(write_end)
        try:
            env["DISPLAY"] = f":{int(read_line(read_end, 'Xvfb display number'))}"
        finally:
            os.close(read_end)
        read_end, write_end = os.pipe()
        self.processes.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                                             f"--print-address={write_end}"], env, pass_fds=(write_end,))
        os.close(write_end)
        try:
            env["DBUS_SESSION_BUS_ADDRESS"] = read_line(read_end, "the session bus's address")
        finally:
            os.close(read_end)
        self.processes.start("at-spi-bus-launcher", [LAUNCHER, "--launch-immediately"], env, group=True)
        self.env = env
        poll("the accessibility bus on the session bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=env, capture_output=True).returncode == 0)

    def start_vantorel(self, service, program=None, wrapper=()):
        env = dict(self.env)
        env.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.vantorel = self.processes.start("vantorel", [*wrapper, program or PROGRAM, "--service", service], env)

    def atspi(self, *arguments):
        if self.vantorel.poll() is not None:
            raise AssertionError(f"vantorel ended ({self.vantorel.returncode}):\n{self.processes.logs()}")
        result = subprocess.run([DEBIAN_PYTHON, str(DUMPER), "Vantorel", *arguments], env=self.env,
                                capture_output=True, timeout=30)
        return result

    def tree(self):
        result = self.atspi()
        if result.returncode != 0:
            return None
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def wait_tree(self, what, check, deadline=START_DEADLINE):
        last = []

        def seen():
            nodes = self.tree()
            if nodes:
                last[:] = nodes
                return check(nodes)
            return False
        try:
            return poll(what, seen, deadline, interval=0.5)
        except AssertionError as error:
            dump = "\n".join(f"{'  ' * n['depth']}{n['role']}: {n['name']!r} {n['text']!r}" for n in last)
            raise AssertionError(f"{error}; the tree read last:\n{dump}") from None

    def select_tab(self, name):
        result = self.atspi("select", name)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    @staticmethod
    def find(nodes, role, name):
        return [n for n in nodes if n["role"] == role and n["name"] == name]

    @staticmethod
    def under(node, role, name=None):
        return any(r == role and (name is None or n == name) for r, n in node["ancestors"])

    def test_members_named_and_the_page_read_under_its_document(self):
        service = LocalTlsService(CERTIFICATES)
        self.addCleanup(service.stop)
        self.start_vantorel(service.endpoint)

        def page_read(nodes):
            inside = " ".join(f"{n['name']} {n['text'] or ''}" for n in nodes
                              if self.under(n, "document web"))
            return nodes if HEADING in inside and BOOKING_LINE in inside else None
        nodes = self.wait_tree("the page's heading and booking line under the document", page_read)

        for role, name in (("push button", "Raffraichir"), ("page tab", "Vantorel"),
                           ("page tab", "Configuer"), ("tree", "Liste des apps")):
            self.assertTrue(self.find(nodes, role, name), f"{role} {name!r}")
        self.assertTrue(self.find(nodes, "push button", "Raffraichir")[0]["description"],
                        "Raffraichir says what it does")
        tabs = [n for n in nodes if n["role"] == "page tab"]
        self.assertTrue(all(self.under(n, "page tab list") for n in tabs), "the tabs in their list")
        self.assertTrue([n for n in nodes if n["name"] == "Vantorel et Configuer"], "the tab panel named")
        # The menu a screen reader opens: Fichier in the menu bar, Quitter in it.
        fichier = self.find(nodes, "menu item", "Fichier") + self.find(nodes, "menu", "Fichier")
        self.assertTrue(fichier and self.under(fichier[0], "menu bar"), "Fichier in the menu bar")
        quitter = self.find(nodes, "menu item", "Quitter")
        self.assertTrue(quitter and self.under(quitter[0], fichier[0]["role"], "Fichier"), "Quitter in Fichier")
        # The page under its document, the document under the named view.
        documents = [n for n in nodes if n["role"] == "document web"]
        self.assertEqual(len(documents), 1)
        self.assertTrue(self.under(documents[0], documents[0]["ancestors"][-1][0], "Prochaine réservation"),
                        "the document is the child of the view named Prochaine réservation")
        self.assertTrue([n for n in nodes if n["role"] == "heading" and self.under(n, "document web")
                         and HEADING in (n["name"] or "") + (n["text"] or "")], "the heading is a heading")
        # The list, reached through the Configuer tab as a screen reader's
        # user does. (Its rows are not checked: the program's own requests
        # trust the system's authorities only, not the test home's NSS
        # database that the page's engine reads.)
        self.select_tab("Configuer")
        self.wait_tree("the list shown", lambda nodes: any(
            n["showing"] and n["role"] == "tree" and n["name"] == "Liste des apps" for n in nodes), 20.0)

    def test_offline_notice_and_list_failure_line_are_read_when_shown(self):
        self.start_vantorel(dead_endpoint())
        self.wait_tree("the offline notice read", lambda nodes: any(
            n["showing"] and n["role"] == "label"
            and (n["name"] or "").startswith("Le service de réservation est injoignable.") for n in nodes))
        self.select_tab("Configuer")
        self.wait_tree("the list's failure line read", lambda nodes: any(
            n["showing"] and n["role"] == "label" and n["name"] == "Liste non obtenue : service injoignable."
            for n in nodes), 30.0)

    def test_without_the_page_module_the_plain_page_is_read_and_the_choice_works(self):
        """The real program copied alone into a folder, with no page module
        beside it nor installed: the plain page's text is read with the
        booking, the line below it says why in French, and the list comes and
        an app is chosen from it, as a user does."""
        program = self.tmp / "bin" / "vantorel"
        program.parent.mkdir()
        shutil.copy2(PROGRAM, program)
        installed = self.tmp / "lib" / "vantorel"
        self.assertFalse(installed.exists())
        # The page and the list trust the system's store: here, one holding the
        # test authority, bound over it in a mount namespace of the program's own.
        store = self.tmp / "store"
        store.mkdir()
        shutil.copy(CERTIFICATES / "ca.pem", store / "ca.pem")
        subprocess.run(["openssl", "rehash", str(store)], check=True, capture_output=True)
        wrapper = ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/ssl/certs && exec "$@"', str(store)]
        if subprocess.run([*wrapper, "true"], capture_output=True).returncode != 0:
            self.skipTest("unshare --mount cannot bind a folder over /etc/ssl/certs here")
        service = LocalTlsService(CERTIFICATES)
        self.addCleanup(service.stop)
        self.start_vantorel(service.endpoint, program=str(program), wrapper=wrapper)

        page = []
        self.wait_tree("the plain page's text read", lambda nodes: page.extend(
            n for n in nodes if n["showing"] and n["name"] == "Prochaine réservation"
            and BOOKING_LINE in (n["text"] or "")) or page)
        self.assertIn(HEADING, page[0]["text"])
        line = []
        self.wait_tree("the line below it read", lambda nodes: line.extend(
            n["name"] for n in nodes if n["showing"] and n["role"] == "label"
            and (n["name"] or "").startswith("Page en version simple, sans scripts : le module de page est "
                                             "introuvable")) or line)
        self.assertIn(f"« {program.parent / 'vantorel-page.so'} »", line[0])
        self.assertEqual([r for r in service.requests if r.startswith("GET")], [f"GET {SERVICE_PATH}?vantorel=0"])
        self.assertTrue(self.find(self.tree() or [], "push button", "Raffraichir"))
        self.select_tab("Configuer")
        row = []
        self.wait_tree("the list's row", lambda nodes: row.extend(
            n for n in nodes if n["showing"] and n["name"] == HEADING and self.under(n, "tree", "Liste des apps"))
            or row, 30.0)
        x, y, width, height = row[0]["extents"]
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                        "click", "--repeat", "2", "--delay", "80", "1"], env=self.env, check=True)
        preferences = pathlib.Path(self.env["XDG_CONFIG_HOME"]) / "vantorel preferences"
        poll("the choice kept in the preference file",
             lambda: preferences.is_file() and preferences.read_bytes() == b"1", 20.0)
        poll("the chosen app's page asked", lambda: f"GET {SERVICE_PATH}?vantorel=1" in service.requests, 20.0)
        self.assertIsNone(self.vantorel.poll(), "vantorel ended")
        said = log_of(self.vantorel)
        self.assertEqual(said.count("Le moteur web n'est pas utilisé"), 1, said)
        self.assertIn(f"« {program.parent / 'vantorel-page.so'} »", said)
        self.assertEqual(said.count("la page est affichée en version simple"), 1, said)


def main():
    global PROGRAM, CERTIFICATES, WORK
    PROGRAM, CERTIFICATES, WORK, rest = parse_arguments(("Xvfb", "dbus-daemon", "dbus-send", "certutil", "xdotool", "unshare", "openssl",
                                                        LAUNCHER, DEBIAN_PYTHON))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
