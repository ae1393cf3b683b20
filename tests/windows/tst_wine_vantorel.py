#!/usr/bin/env python3
"""The real Vantorel.exe under Wine, on an Xvfb with openbox, against a local
reservation service over TLS that Windows' Schannel must trust.

    tst_wine_vantorel.py --vantorel EXE --wintool EXE --certificates DIR --work DIR
                         --msi FILE --next-msi FILE --rebuilt-msi FILE --version X.Y.Z
                         [--dll-folder DIR]... [unittest arguments]

EXE is the program as installed (the DLLs and plugins beside it), or a build
tree's with --dll-folder naming where its DLLs are. wintool asks Windows
itself: windows by title, the work area, the end of a session. Every case has
a Wine prefix and a display of its own (copies of one prefix booted once),
and reads the outcome from outside: the requests the service saw, the files
in the roaming AppData folder, the windows Windows lists, the process's
status and standard error. The packages are this build's (version X.Y.Z),
the next version's and this version's built again, all of the same files.
"""

import argparse
import hashlib
import os
import pathlib
import re
import shutil
import sys
import time
import unittest

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "desktop"))
import winesupport  # noqa: E402
from sessionsupport import BOOKING_LINE, HEADING, SERVICE_PATH, LocalTlsService  # noqa: E402

VANTOREL = WINTOOL = PIPETOOL = CERTIFICATES = WORK = MSI = NEXT_MSI = REBUILT_MSI = VERSION = NEXT_VERSION = None
DLL_FOLDERS = []
START_DEADLINE = 90.0
TITLE, ANSI_CODE_PAGE, PREFERENCE_FILE = winesupport.TITLE, winesupport.ANSI_CODE_PAGE, winesupport.PREFERENCE_FILE
# Where the list lies in the window's content area; see Window1's member geometry.
LIST_TOP_LEFT = (20, 33)
RAFFRAICHIR = (248 + 39, 152 + 10)

POLICY = r"SOFTWARE\Policies\Vantorel"
MACHINE_POLICY = "HKLM\\" + POLICY
USER_POLICY = "HKCU\\" + POLICY
MACHINE_SETTING = r"HKLM\SOFTWARE\Vantorel\Vantorel"
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
# Every version of the package has it: Windows Installer knows them for one
# product by it.
UPGRADE_CODE = "{C3E92F03-1BF9-4CF3-A16A-CC17F2B3756C}"
UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
ERROR_INSTALL_FAILURE = 1603
INSTALLED = r"C:\Program Files\Vantorel\Vantorel.exe"


class WineCase(unittest.TestCase):
    """A case's own display, prefix and service; Vantorel started on them."""

    def setUp(self):
        self.work = WORK / self.id().rsplit(".", 1)[-1]
        self.display, self.wine = winesupport.case_desktop(self, self.work, WORK / "template")
        if DLL_FOLDERS:
            self.wine.env["WINEPATH"] = ";".join(winesupport.windows_path(f) for f in DLL_FOLDERS)
        self.service = LocalTlsService(CERTIFICATES)
        self.addCleanup(self.service.stop)
        self.base = self.service.endpoint.rsplit("/", 1)[0]

    def address(self, name):
        return f"{self.base}/{name}.php"

    def start(self, *arguments, program=None):
        process = self.wine.start("vantorel", [program or VANTOREL, *arguments])
        self.addCleanup(winesupport.Children.stop, process)
        return process

    def windows(self):
        result = self.wine.run([WINTOOL, "windows", TITLE], check=False)
        return [tuple(int(v) for v in line.split()) for line in result.out.splitlines() if line.strip()]

    def wait_window(self, process):
        def shown():
            if process.poll() is not None:
                raise AssertionError(f"Vantorel ended ({process.returncode}):\n{self.log(process)}")
            found = self.windows()
            return found[0] if found else None
        return winesupport.poll("Vantorel's window", shown, START_DEADLINE, 0.5)

    log = staticmethod(winesupport.log_of)

    def x_window(self):
        """Vantorel's top-level X window, as the window manager has it."""
        found = winesupport.poll("Vantorel's X window", lambda: self.display.x(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], check=False).split())
        return found[0]

    def open_configuer(self):
        """The second tab to the front, from the keyboard as a user can:
        Ctrl+Tab, wherever the focus is in the tabs (the page's view takes
        Tab for its own links)."""
        window = self.x_window()
        self.display.x(["xdotool", "windowactivate", "--sync", window], check=False)
        self.display.x(["xdotool", "key", "--window", window, "--delay", "200", "ctrl+Tab"])

    def double_click_first_row(self, client):
        """A double-click on the list's first row, placed from the content
        area's corner on screen (the window has a fixed size)."""
        # Below the header, within the first row whatever the font's height.
        click = winesupport.content_point(client, (LIST_TOP_LEFT[0] + 40, LIST_TOP_LEFT[1] + 31))
        self.display.x(["xdotool", "mousemove", "--sync", str(click[0]), str(click[1]),
                        "click", "--repeat", "2", "--delay", "80", "1"])

    def posts(self):
        return [r for r in self.service.requests if r.startswith("POST ")]

    def wait_posts(self, count, deadline=START_DEADLINE):
        return winesupport.poll(f"{count} list request(s) at the service",
                                lambda: len(self.posts()) >= count and self.posts(), deadline, 0.2)

    def stop(self, process):
        """Ends Vantorel from outside, and waits until its window is gone."""
        winesupport.Children.stop(process)
        winesupport.poll("Vantorel's window gone", lambda: not self.windows(), START_DEADLINE, 0.5)


class AddressTest(WineCase):
    """Where Vantorel.exe takes the service's address from: Group Policy's
    machine key, then the user's, then the machine-wide setting an installer
    writes, with --service over all; a refused value stops there."""

    def ask_list(self, *arguments):
        """Starts Vantorel, brings Configuer to the front, and gives back
        what the service saw, with the process's standard error."""
        process = self.start(*arguments)
        self.wait_window(process)
        self.open_configuer()
        return process

    def test_first_source_found_decides(self):
        rows = [
            # name, machine policy, user policy, machine-wide, --service, expected path
            ("machine policy over the user's and the machine-wide setting",
             "machine", "user", "setting", None, "/machine.php"),
            ("user policy over the machine-wide setting", None, "user", "setting", None, "/user.php"),
            ("machine-wide setting when no policy is set", None, None, "setting", None, "/setting.php"),
            ("command line over every policy and setting", "machine", "user", "setting", "line", "/line.php"),
        ]
        for name, machine, user, setting, line, expected in rows:
            with self.subTest(name):
                for key in (MACHINE_POLICY, USER_POLICY, MACHINE_SETTING):
                    self.wine.reg_delete(key)
                for key, value in ((MACHINE_POLICY, machine), (USER_POLICY, user), (MACHINE_SETTING, setting)):
                    if value:
                        self.wine.reg_add(key, "ServiceUrl", self.address(value))
                self.wine.trust_authority(CERTIFICATES / "ca.pem")
                before = len(self.posts())
                process = self.ask_list(*(["--service", self.address(line)] if line else []))
                try:
                    posts = self.wait_posts(before + 1)
                    self.assertEqual(posts[before].split()[1], expected, self.log(process))
                finally:
                    # Gone before the next row starts, or that start hands over to it.
                    self.stop(process)

    def test_refused_policy_value_is_named_and_no_host_is_asked(self):
        # Plain HTTP breaks the address rule; the user policy and the
        # machine-wide setting below it are good, and must not stand in.
        self.wine.reg_add(MACHINE_POLICY, "ServiceUrl", self.address("refused").replace("https:", "http:"))
        self.wine.reg_add(USER_POLICY, "ServiceUrl", self.address("user"))
        self.wine.reg_add(MACHINE_SETTING, "ServiceUrl", self.address("setting"))
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.ask_list()
        time.sleep(5)
        self.assertEqual(self.service.requests, [])
        self.stop(process)
        log = self.log(process)
        self.assertIn(r"Adresse du service refusée (HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Vantorel, ServiceUrl)",
                      log)


class ListTest(WineCase):
    """The list over Schannel, the choice saved in the roaming AppData folder
    and read back at the next start."""

    def test_list_choice_saved_and_read_back(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        endpoint = self.service.endpoint
        preferences = self.wine.roaming_app_data() / PREFERENCE_FILE

        process = self.start("--service", endpoint)
        client = self.wait_window(process)
        self.open_configuer()
        self.assertEqual(self.wait_posts(1)[0], f"POST {SERVICE_PATH} config=0")
        time.sleep(2)  # the reply's rows in the list
        self.double_click_first_row(client)
        winesupport.poll("the choice saved", lambda: preferences.exists()
                         and preferences.read_text().strip() == "1")
        self.stop(process)

        process = self.start("--service", endpoint)
        self.wait_window(process)
        self.open_configuer()
        self.assertEqual(self.wait_posts(2)[1], f"POST {SERVICE_PATH} config=1")
        self.stop(process)

    def test_sha1_signed_certificate_no_list(self):
        # Schannel accepts a SHA-1 signature from an authority it trusts; a
        # browser does not, and neither does Vantorel: refused once the
        # handshake is done, before any request is sent.
        self.wine.set_user_environment("QT_FORCE_STDERR_LOGGING", "1")
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        service = LocalTlsService(CERTIFICATES, "sha1")
        self.addCleanup(service.stop)
        process = self.start("--service", service.endpoint)
        self.wait_window(process)
        self.open_configuer()
        refusal = "Vantorel : certificat de 127.0.0.1 refusé pour la liste des apps : signature trop faible."
        posts = lambda: [r for r in service.requests if r.startswith("POST ")]  # noqa: E731
        winesupport.poll("the list asked for or refused", lambda: posts() or refusal in self.log(process),
                         START_DEADLINE, 0.5)
        self.assertEqual(posts(), [], self.log(process))
        self.assertIn(refusal, self.log(process))
        self.stop(process)

    def test_authority_not_trusted_no_list_no_page(self):
        # The same start without the authority in Windows' root store: the
        # handshake fails before any request reaches the service, and the
        # page's place says why in French.
        self.wine.set_user_environment("QT_FORCE_STDERR_LOGGING", "1")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.notice.info=true")
        process = self.start("--service", self.service.endpoint)
        self.wait_window(process)
        winesupport.poll("the refusal said", lambda: "shown: Le certificat du service n'est pas reconnu : "
                         "autorité inconnue." in self.log(process), START_DEADLINE, 0.5)
        self.open_configuer()
        time.sleep(5)
        self.assertEqual(self.service.requests, [])
        self.stop(process)


class InstanceTest(WineCase):
    """One Vantorel per account and session, over a named pipe whose name
    anyone on the machine may take. Under Wine every program runs as the same
    account, in the same session: another account's squatter is stood in for
    by a program of the test's own that takes the names first and lets every
    account in, as a squatter would."""

    def pipetool(self, *arguments):
        return self.wine.run([PIPETOOL, *arguments]).out.strip()

    def pipe_name(self):
        """The name the pipe must have: the account's security identifier and
        the session's number, as Windows gives them to the test's own tool."""
        sid, session = self.pipetool("whoami").split()
        return f"org.vantorel.Vantorel-{sid}-{session}"

    def old_pipe_name(self):
        """The name earlier versions derived from the temporary folder alone."""
        folder = self.pipetool("temp").rstrip("\\").replace("\\", "/").lower()
        return "org.vantorel.Vantorel-" + hashlib.sha256(folder.encode()).hexdigest()[:32]

    def squat(self, *names):
        squatter = self.wine.start("squatter", [PIPETOOL, "squat", *names])
        self.addCleanup(winesupport.Children.stop, squatter)
        winesupport.poll("the squatter listening", lambda: "listening" in self.log(squatter)
                         or squatter.poll() is not None, START_DEADLINE, 0.2)
        self.assertIn("listening", self.log(squatter))
        return squatter

    def test_second_start_hands_over_and_ends_with_0(self):
        first = self.start("--service", self.service.endpoint)
        self.wait_window(first)
        second = self.start("--service", self.service.endpoint)
        self.assertEqual(second.wait(START_DEADLINE), 0, self.log(second))
        time.sleep(2)
        self.assertIsNone(first.poll())
        self.assertEqual(len(self.windows()), 1)
        self.stop(first)

    def test_pipe_named_by_account_and_session_and_the_old_name_s_squatter_gets_nothing(self):
        squatter = self.squat(self.old_pipe_name())
        first = self.start("--service", self.service.endpoint)
        pid = self.wait_window(first)[0]
        # Vantorel itself serves the name of its account and session, and
        # holds the lock of that session.
        self.assertEqual(self.pipetool("server", self.pipe_name()), str(pid), self.log(first))
        session = self.pipetool("whoami").split()[1]
        temp = pathlib.PureWindowsPath(self.pipetool("temp"))
        self.assertEqual(temp.drive.upper(), "C:")
        self.assertTrue(self.wine.drive_c(*temp.parts[1:], f"vantorel-{session}.lock").exists())
        second = self.start("--service", self.service.endpoint)
        self.assertEqual(second.wait(START_DEADLINE), 0, self.log(second))
        self.assertNotIn("received", self.log(squatter))
        self.assertEqual([w[0] for w in self.windows()], [pid])
        self.stop(first)

    def test_a_squatter_of_the_name_is_never_handed_over_to(self):
        # Both names: the one of this account and session, and the earlier one.
        squatter = self.squat(self.pipe_name(), self.old_pipe_name())
        first = self.start("--service", self.service.endpoint)
        first_pid = self.wait_window(first)[0]
        # A second start meets the squatter, finds it is not the lock's holder,
        # sends it nothing and opens its own window.
        second = self.start("--service", self.service.endpoint)
        winesupport.poll("two windows", lambda: len(self.windows()) == 2 or second.poll() is not None,
                         START_DEADLINE, 0.5)
        self.assertIsNone(second.poll(), f"the second start ended ({second.returncode}):\n{self.log(second)}\n"
                          f"the squatter:\n{self.log(squatter)}")
        self.assertEqual(len(self.windows()), 2)
        self.assertIn("n'est pas le Vantorel de votre session", self.log(second))
        self.assertNotIn("received", self.log(squatter))
        # The web profile is the first's: the second runs without it, and says so.
        notes = winesupport.poll("the second's note", lambda: self.wine.run(
            [WINTOOL, "windows", "Déjà ouvert - Vantorel"], check=False).out.split(), START_DEADLINE, 0.5)
        second_pids = [w[0] for w in self.windows() if w[0] != first_pid]
        self.assertEqual([int(notes[0])], second_pids, self.log(second))
        # The name was taken: the first was refused its first instance, and said so.
        self.assertIn(f"a déjà pris le nom de son canal, « {self.pipe_name()} »", self.log(first))
        self.assertIsNone(first.poll())
        winesupport.Children.stop(second)
        self.stop(first)


class CornerTest(WineCase):
    """The content's bottom-right at the work area's, as Windows gives both.
    In Wine's own desktop: under an X window manager, Wine's frames are the
    manager's, and it moves a window whose frame it finds off screen. Wine 8
    keeps the work area it started with (neither an X panel nor
    SPI_SETWORKAREA changes it), so a panel that appears later is not shown
    here."""

    def test_content_in_the_work_area_corner(self):
        self.wine.use_virtual_desktop("1024x700")
        process = self.start("--service", self.service.endpoint)
        self.wait_window(process)
        x, y, width, height = (int(v) for v in self.wine.run([WINTOOL, "workarea"]).out.split())
        self.assertEqual((x + width, y + height), (1024, 700))

        expected, seen = (x + width, y + height), []

        def in_corner():
            _, left, top, client_width, client_height = self.windows()[0]
            seen.append((left + client_width, top + client_height))
            return seen[-1] == expected
        try:
            winesupport.poll("the content in the corner", in_corner, 20.0, 0.5)
        except AssertionError:
            self.fail(f"the content's bottom-right at {seen[-1]}, the work area's at {expected}")
        self.stop(process)


class PageTest(WineCase):
    """The booking in the plain page, Wine having no WebView2 runtime: read
    from the program's own account of what its page and its notice show,
    from the requests the service saw, and from the screen."""

    def setUp(self):
        super().setUp()
        # Qt's messages go to the debugger, not standard error, when Windows
        # gives the program no console.
        self.wine.set_user_environment("QT_FORCE_STDERR_LOGGING", "1")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.plainpage.info=true;vantorel.notice.info=true")

    def gets(self):
        return [r for r in self.service.requests if r.startswith("GET ")]

    def wait_gets(self, count, deadline=START_DEADLINE):
        return winesupport.poll(f"{count} page request(s) at the service",
                                lambda: len(self.gets()) >= count and self.gets(), deadline, 0.2)

    def said(self, process, start, deadline=START_DEADLINE):
        """The first line of the log past `start` lines that begins with one
        of the program's own accounts and holds every given text."""
        def find(*texts):
            lines = self.log(process).splitlines()[start:]
            return next((line for line in lines if all(text in line for text in texts)), None)
        return find

    def wait_said(self, process, *texts, after=0, deadline=START_DEADLINE):
        return winesupport.poll(f"a line with {texts}", lambda: self.said(process, after)(*texts), deadline, 0.3)

    def lines(self, process):
        return len(self.log(process).splitlines())

    def dialogs(self):
        """The sign-in dialogs Windows lists, by their French title (Qt adds
        the program's name to a dialog's)."""
        result = self.wine.run([WINTOOL, "windows", f"Identification - {TITLE}"], check=False)
        return [line for line in result.out.splitlines() if line.strip()]

    def click_content(self, client, point):
        x, y = winesupport.content_point(client, point)
        self.display.x(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def see(self, client, what, missing):
        return winesupport.look(self, self.display, what, lambda screen: missing(screen, client))

    @staticmethod
    def page_text(screen, client):
        """The service's page is black text (its heading bold and large): how
        much of it is in the page's place."""
        pixels = screen.pixels(winesupport.content_rect(client, winesupport.PAGE_PLACE))
        return winesupport.count(pixels, winesupport.near((0, 0, 0)))

    @classmethod
    def booking_missing(cls, screen, client):
        text = cls.page_text(screen, client)
        return None if text >= 300 else f"{text} pixels of the page's black text"

    @classmethod
    def list_missing(cls, screen, client):
        """None when the Configuer tab is in front: the list's rows drawn, and
        the page's text gone."""
        text = cls.page_text(screen, client)
        if text >= 150:
            return f"{text} pixels of the page's black text still there"
        return winesupport.list_rows_missing(screen, client)

    def test_booking_shown_refreshed_kept_offline_and_signed_in(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.start("--service", self.service.endpoint)
        client = self.wait_window(process)
        booking = f"{HEADING} {BOOKING_LINE}"

        # At start: app 0's page, its text in the window.
        self.assertEqual(self.wait_gets(1)[0], f"GET {SERVICE_PATH}?vantorel=0")
        self.wait_said(process, f"shown 200 {self.service.endpoint}?vantorel=0 : {booking}")
        self.assertIn("la page est affichée en version simple", self.log(process))
        self.see(client, "the booking in the plain page", self.booking_missing)

        # Raffraichir asks again.
        mark = self.lines(process)
        self.click_content(client, RAFFRAICHIR)
        self.assertEqual(self.wait_gets(2)[1], f"GET {SERVICE_PATH}?vantorel=0")
        self.wait_said(process, "shown 200", booking, after=mark)

        # A double-click on the list's first row: its app's page.
        self.open_configuer()
        self.wait_posts(1)
        self.see(client, "the list on the Configuer tab", self.list_missing)
        before = len(self.gets())
        mark = self.lines(process)
        self.double_click_first_row(client)
        self.assertEqual(self.wait_gets(before + 1)[before], f"GET {SERVICE_PATH}?vantorel=1")
        self.wait_said(process, f"shown 200 {self.service.endpoint}?vantorel=1 : {booking}", after=mark)

        # The service away: a gateway's 503, then a connection dropped: the
        # last page stays with the offline line, and the retries come by
        # themselves until the service is back, one request a try (Qt's own
        # sends again of a request cut short are not let out).
        self.service.script[:] = [503, "drop"]
        mark = self.lines(process)
        before = len(self.gets())
        self.click_content(client, RAFFRAICHIR)
        self.wait_said(process, "shown: Hors ligne · page de ", after=mark)
        winesupport.poll("the retries, by themselves", lambda: not self.service.script, 120.0, 0.5)
        self.wait_said(process, "cleared", after=mark, deadline=120.0)
        self.wait_said(process, f"shown 200 {self.service.endpoint}?vantorel=1 : {booking}", after=mark)
        self.assertEqual(len(self.gets()), before + 3, self.gets()[before:])
        self.assertNotIn("Passerelle", self.log(process))

        # A 401: the French sign-in dialog once, and the page with the answer.
        self.service.sign_in = ("camille", "s3cret")
        mark = self.lines(process)
        before = len(self.gets())
        self.click_content(client, RAFFRAICHIR)
        winesupport.poll("the sign-in dialog", lambda: self.dialogs(), START_DEADLINE, 0.5)
        dialog = winesupport.poll("its X window", lambda: self.display.x(
            ["xdotool", "search", "--onlyvisible", "--name", f"^Identification - {TITLE}$"], check=False).split())[0]
        self.display.x(["xdotool", "windowactivate", "--sync", dialog], check=False)
        time.sleep(0.5)
        self.display.x(["xdotool", "type", "--delay", "60", "camille"])
        self.display.x(["xdotool", "key", "--delay", "100", "Tab"])
        self.display.x(["xdotool", "type", "--delay", "60", "s3cret"])
        self.display.x(["xdotool", "key", "Return"])
        self.wait_said(process, f"shown 200 {self.service.endpoint}?vantorel=1 : {booking}", after=mark)
        asked = self.service.authorizations[before:]
        self.assertEqual(asked[0], "")
        self.assertTrue(asked[-1].startswith("Basic "), asked)
        time.sleep(1)
        self.assertEqual(self.dialogs(), [])
        self.assertIsNone(process.poll(), self.log(process))
        self.stop(process)


class PageModuleTest(WineCase):
    """The page's line when there is no web page: no module beside the
    program, or the WebView2 module on a computer with no Edge runtime (no
    Wine prefix has one)."""

    def page_line(self, program):
        """Vantorel's line on the page, once its window is shown; it is still running."""
        # Qt's messages go to the debugger, not standard error, when Windows
        # gives the program no console; the page's place shows the same line.
        self.wine.set_user_environment("QT_FORCE_STDERR_LOGGING", "1")
        process = self.start("--service", self.service.endpoint, program=program)
        self.wait_window(process)
        line = winesupport.poll("the page's line", lambda: next(
            (line for line in self.log(process).splitlines() if line.startswith("Le moteur web n'est pas utilisé")),
            None), START_DEADLINE, 0.5)
        self.assertIsNone(process.poll(), self.log(process))
        self.stop(process)
        return line

    def test_without_the_page_module_it_starts_and_says_so_in_french(self):
        # The installation less its module, the rest linked from it.
        folder = self.work / "without-module"
        shutil.copytree(pathlib.Path(VANTOREL).parent, folder, copy_function=os.link,
                        ignore=shutil.ignore_patterns("vantorel-page.dll"))
        line = self.page_line(folder / pathlib.Path(VANTOREL).name)
        # Looked for beside the program, where the installation puts it.
        self.assertTrue(line.startswith("Le moteur web n'est pas utilisé : le module de page est introuvable, "
                                        f"cherché à « {winesupport.windows_path(folder)}\\vantorel-page.dll » ("),
                        line)
        self.assertNotIn(" puis à ", line)

    def test_no_webview2_runtime_the_module_refuses_with_the_reason_in_french(self):
        # The module and the SDK's loader load; the loader finds no runtime.
        line = self.page_line(VANTOREL)
        folder = str(pathlib.PureWindowsPath(winesupport.windows_path(VANTOREL)).parent)
        self.assertIn(f"« {folder}\\vantorel-page.dll »", line)
        self.assertTrue(line.endswith("(Microsoft Edge WebView2 n'est pas installé sur cet ordinateur)."), line)


class SessionEndTest(WineCase):
    def test_session_end_ends_vantorel_cleanly_the_choice_kept(self):
        preferences = self.wine.roaming_app_data() / PREFERENCE_FILE
        preferences.parent.mkdir(parents=True, exist_ok=True)
        preferences.write_text("7\n")
        process = self.start("--service", self.service.endpoint)
        self.wait_window(process)
        time.sleep(2)
        ended = self.wine.run([WINTOOL, "endsession", TITLE, "3000"])
        status = process.wait(START_DEADLINE)
        self.assertIn("query answered yes", ended.out)
        self.assertNotIn("ended by the session", ended.out, self.log(process))
        self.assertEqual(status, 0, self.log(process))
        self.assertEqual(preferences.read_text().strip(), "7")


class MsiTest(WineCase):
    """vantorel.msi as an administrator deploys it: silent, with the address,
    and gone again on uninstall."""

    def msiexec(self, *arguments):
        """Runs Windows Installer silently, with a log. Once in CI Wine ended
        an uninstall with status 1 and nothing said, its cause unknown: a run
        whose log stops before the installer's last action is run once more,
        and said on standard error. An installer that finishes and fails, or
        stops short twice, fails the case with its log."""
        for attempt in (1, 2):
            result, said = self.run_msiexec(arguments)
            if result.returncode == 0:
                return result
            finished = re.search(r"^Action ended .*: INSTALL\. Return value", said, re.MULTILINE)
            what = f"msiexec {' '.join(map(str, arguments))}: status {result.returncode}"
            if finished or attempt == 2:
                self.fail(f"{what}\n{said[-4000:] or '(no log)'}\n{result.out}\n{result.err}")
            print(f"{what}, ended before the installer's last action; once more", file=sys.stderr)

    def refused(self, *arguments):
        """Runs Windows Installer silently, as msiexec() does, for an install
        that must fail: its status, and its log."""
        result, said = self.run_msiexec(arguments)
        return result.returncode, said

    def run_msiexec(self, arguments):
        """One silent run, with a verbose log of its own: the result, and the log's text."""
        log = self.work / f"msiexec-{len(list(self.work.glob('msiexec-*.log')))}.log"
        result = self.wine.run(["msiexec", *arguments, "/qn", "/l*v", winesupport.windows_path(log)],
                               timeout=300, check=False)
        return result, log.read_text(encoding=ANSI_CODE_PAGE, errors="replace") if log.exists() else ""

    def products(self):
        """(product code, version) of each Vantorel Windows Installer has
        registered (Wine's Windows Installer tells no version: its entry in
        Programs and Features does)."""
        out = self.wine.run([WINTOOL, "products", UPGRADE_CODE]).out
        return [(code, self.wine.reg_query(UNINSTALL + "\\" + code, "DisplayVersion"))
                for code in out.split()]

    def kept(self):
        return {"address": self.wine.reg_query(MACHINE_SETTING, "ServiceUrl"),
                "autostart": self.wine.reg_query(RUN_KEY, "Vantorel")}

    def installed(self):
        return self.wine.drive_c("Program Files", "Vantorel")

    def shortcuts(self):
        """The Start-menu shortcuts found: the package asks for the common menu
        (ALLUSERS=1), which Windows gives; Wine's Windows Installer puts it in
        the installing user's menu instead."""
        menus = (self.wine.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs"),
                 self.wine.roaming_app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs")
        return [str(m / "Vantorel.lnk") for m in menus if (m / "Vantorel.lnk").exists()]

    def what_is_left(self):
        left = []
        if self.installed().exists():
            left.append(f"{self.installed()}: {sorted(p.name for p in self.installed().iterdir())}")
        left += self.shortcuts()
        if self.wine.reg_keys(r"HKLM\SOFTWARE\Vantorel") is not None:
            left.append(r"HKLM\SOFTWARE\Vantorel")
        if self.wine.reg_query(RUN_KEY, "Vantorel") is not None:
            left.append(RUN_KEY + r"\Vantorel")
        left += [f"product {code} {version}" for code, version in self.products()]
        return left

    def test_silent_install_with_the_address_then_uninstall_leaves_nothing(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        package = winesupport.windows_path(MSI)
        self.msiexec("/i", package, f"SERVICEURL={self.address('installed')}")
        self.assertTrue((self.installed() / "Vantorel.exe").exists())
        # The page module, with the WebView2 SDK's loader it imports.
        for name in ("vantorel-page.dll", "WebView2Loader.dll"):
            self.assertTrue((self.installed() / name).exists(), name)
        self.assertEqual(len(self.shortcuts()), 1)
        self.assertEqual(self.wine.reg_query(MACHINE_SETTING, "ServiceUrl"), self.address("installed"))
        self.assertIsNone(self.wine.reg_query(RUN_KEY, "Vantorel"), "started with every session unasked")

        # The installed program, with no argument, asks the address given at install.
        process = self.start(program=r"C:\Program Files\Vantorel\Vantorel.exe")
        self.wait_window(process)
        self.open_configuer()
        self.assertEqual(self.wait_posts(1)[0].split()[1], "/installed.php", self.log(process))
        self.stop(process)

        self.msiexec("/x", package)
        self.assertEqual(self.what_is_left(), [])

    def test_autostart_asked_then_removed(self):
        package = winesupport.windows_path(MSI)
        self.msiexec("/i", package, "AUTOSTART=1")
        self.assertEqual(self.wine.reg_query(RUN_KEY, "Vantorel"), f'"{INSTALLED}"')
        # No address given: none written, the program keeps its own order.
        self.assertIsNone(self.wine.reg_query(MACHINE_SETTING, "ServiceUrl"))
        self.msiexec("/x", package)
        self.assertEqual(self.what_is_left(), [])

    def test_upgrade_and_repair_keep_the_address_and_autostart(self):
        # As an administrator pushes an update: the properties given at the
        # first install only.
        given = {"address": self.address("installed"), "autostart": f'"{INSTALLED}"'}
        self.msiexec("/i", winesupport.windows_path(MSI), f"SERVICEURL={given['address']}", "AUTOSTART=1")
        self.assertEqual(self.kept(), given)
        [(first, _)] = self.products()

        self.msiexec("/i", winesupport.windows_path(NEXT_MSI))
        self.assertEqual(self.kept(), given, "after the upgrade")
        self.assertEqual([version for _, version in self.products()], [NEXT_VERSION])
        self.assertNotEqual(self.products()[0][0], first)

        # A repair, in the properties' form of /fvomus: Wine's msiexec ends
        # every /f with an error, by product code or package.
        self.msiexec("/i", winesupport.windows_path(NEXT_MSI), "REINSTALL=ALL", "REINSTALLMODE=vomus")
        self.assertEqual(self.kept(), given, "after a repair")
        # An unusable address is refused at a repair too, what was kept kept.
        status, _ = self.refused("/i", winesupport.windows_path(NEXT_MSI), "REINSTALL=ALL",
                                 "REINSTALLMODE=vomus", f"SERVICEURL={given['address'].replace('https:', 'http:')}")
        self.assertEqual((status, self.kept()), (ERROR_INSTALL_FAILURE & 0xFF, given), "an unusable address at a repair")
        # And an older version does not install beside it.
        status, _ = self.refused("/i", winesupport.windows_path(MSI))
        self.assertEqual((status, [version for _, version in self.products()]),
                         (ERROR_INSTALL_FAILURE & 0xFF, [NEXT_VERSION]), "the older version")

        self.msiexec("/x", winesupport.windows_path(NEXT_MSI))
        self.assertEqual(self.what_is_left(), [])

    def test_same_version_again_replaces_it_and_what_it_is_given_wins(self):
        self.msiexec("/i", winesupport.windows_path(MSI), f"SERVICEURL={self.address('first')}", "AUTOSTART=1")
        [(first, _)] = self.products()
        # The administrator's new choices over the ones kept from before.
        self.msiexec("/i", winesupport.windows_path(REBUILT_MSI), f"SERVICEURL={self.address('second')}",
                     "AUTOSTART=0")
        products = self.products()
        self.assertEqual([version for _, version in products], [VERSION], "one Vantorel registered")
        self.assertNotEqual(products[0][0], first, "the package built again is the one registered")
        self.assertEqual(self.kept(), {"address": self.address("second"), "autostart": None})
        # What Windows shows as the program's version is the project's.
        self.assertEqual(self.wine.run([WINTOOL, "fileversion", INSTALLED]).out.strip(), f"{VERSION}.0")

        self.msiexec("/x", winesupport.windows_path(REBUILT_MSI))
        self.assertEqual(self.what_is_left(), [])

    def test_unusable_address_refused_saying_why_and_nothing_installed(self):
        # The reasons are the program's own (src/settings/serviceurlrule.cpp):
        # each row breaks the rule in one way that Windows Installer's
        # conditions can tell.
        good = self.address("installed")
        rows = [
            ("plain http", good.replace("https:", "http:"), "elle doit commencer par https://"),
            ("the scheme in capitals", good.replace("https:", "HTTPS:"), "elle doit commencer par https://"),
            ("no host", "https:///installed.php", "elle doit nommer un hôte après https://"),
            ("a query", good + "?vantorel=1", "elle ne doit pas contenir de requête (?…)"),
            ("a fragment", good + "#haut", "elle ne doit pas contenir de fragment (#…)"),
            ("a tab", good.replace("installed", "ins\ttalled"),
             "elle ne doit contenir aucun caractère de contrôle (saut de ligne, tabulation…)"),
        ]
        for name, address, reason in rows:
            with self.subTest(name):
                status, log = self.refused("/i", winesupport.windows_path(MSI), f"SERVICEURL={address}", "AUTOSTART=1")
                left = self.what_is_left()
                if status == 0:
                    # Gone before the next row, which would find it installed.
                    self.msiexec("/x", winesupport.windows_path(MSI))
                # Wine hands on the low byte of Windows' exit code.
                self.assertEqual(status, ERROR_INSTALL_FAILURE & 0xFF, log[-3000:])
                self.assertIn(f"Adresse du service refusée (SERVICEURL) : {reason}. "
                              f"L'adresse « {address} » ne peut pas être utilisée : rien n'a été installé.", log)
                self.assertEqual(left, [])


def main():
    global VANTOREL, WINTOOL, PIPETOOL, CERTIFICATES, WORK, DLL_FOLDERS, MSI, NEXT_MSI, REBUILT_MSI, VERSION, NEXT_VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantorel", required=True)
    parser.add_argument("--wintool", required=True)
    parser.add_argument("--pipetool", required=True)
    parser.add_argument("--certificates", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--dll-folder", action="append", default=[])
    parser.add_argument("--msi", required=True)
    parser.add_argument("--next-msi", required=True)
    parser.add_argument("--rebuilt-msi", required=True)
    parser.add_argument("--version", required=True)
    arguments, rest = parser.parse_known_args()
    winesupport.check_tools(["wine", "wineserver", "Xvfb", "openbox", "xdotool", "xprop", "xwd"])
    VANTOREL, WINTOOL, PIPETOOL = arguments.vantorel, arguments.wintool, arguments.pipetool
    CERTIFICATES, WORK = pathlib.Path(arguments.certificates), pathlib.Path(arguments.work)
    DLL_FOLDERS = arguments.dll_folder
    MSI = pathlib.Path(arguments.msi)
    NEXT_MSI, REBUILT_MSI = pathlib.Path(arguments.next_msi), pathlib.Path(arguments.rebuilt_msi)
    VERSION = arguments.version
    major, minor, patch = VERSION.split(".")
    NEXT_VERSION = f"{major}.{minor}.{int(patch) + 1}"
    WORK.mkdir(parents=True, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
