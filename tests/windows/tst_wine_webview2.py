#!/usr/bin/env python3
"""The real Vantorel.exe under Wine with its WebView2 page module, driven by a
stand-in runtime of this project's own (tests/windows/standin/) that the
SDK's own loader finds as a fixed-version runtime
(WEBVIEW2_BROWSER_EXECUTABLE_FOLDER). The stand-in fetches the pages from a
local service over TLS and says on standard error what the module answered;
the service records what it was asked, with which cookies and credentials.
The stand-in draws the document into its own child window, and the cases
look at the screen for it, for the plain page that takes over from a browser
that fails, and for the list on the Configuer tab. This proves the module's
wiring and the window's drawing around a native view, not Edge.

    tst_wine_webview2.py --vantorel EXE --wintool EXE --runtime DIR
                         --certificates DIR --work DIR [unittest arguments]
"""

import argparse
import base64
import collections
import http.server
import os
import pathlib
import re
import shutil
import ssl
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import winesupport  # noqa: E402
from sessionsupport import SERVICE_PATH  # noqa: E402


VANTOREL = WINTOOL = RUNTIME = OLD_RUNTIME = CERTIFICATES = WORK = None
START_DEADLINE = 90.0
TITLE, PREFERENCE_FILE = winesupport.TITLE, winesupport.PREFERENCE_FILE
# Where the tab panel lies in the window's content area; see Window1's member
# geometry.
TAB_PANEL = (9, 8)
EVERGREEN_KEY = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# The booking on a ground of its own colour, which the plain page shows and
# no widget of Qt's draws.
BOOKING_COLOUR = (176, 0, 96)
PAGE = ("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Prochaine réservation</title>"
        "</head><body><h1>Microscope confocal</h1><p>Prochaine réservation : "
        "<span style=\"background-color: #b00060; color: white\">lundi 9 h</span></p></body></html>")
# The stand-in's own colours (standin.cpp): its paper, and the text in ink.
STANDIN_PAPER, STANDIN_INK = (255, 229, 153), (0, 64, 128)


class ScriptedService:
    """The reservation service on 127.0.0.1 over TLS: the page and the list,
    or, for the page, the answers a case queues (status, headers, body)."""

    def __init__(self, certificates):
        self.requests = []
        self.answers = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, status, headers, body):
                data = body.encode()
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def record(self, body=""):
                service.requests.append({"method": self.command, "path": self.path, "body": body,
                                         "cookie": self.headers.get("Cookie", ""),
                                         "stand-in": self.headers.get("X-Vantorel-Stand-In", ""),
                                         "authorization": self.headers.get("Authorization", "")})

            def do_GET(self):
                self.record()
                status, headers, body = service.answers.pop(0) if service.answers else (200, [], PAGE)
                self.answer(status, headers, body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self.record(self.rfile.read(length).decode(errors="replace"))
                self.answer(200, [], "<app><nom>Microscope confocal</nom><id>1</id></app>")

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pathlib.Path(certificates) / "service.pem",
                                pathlib.Path(certificates) / "service.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.endpoint = f"https://127.0.0.1:{self.port}{SERVICE_PATH}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def pages(self):
        return [r for r in self.requests if r["method"] == "GET"]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class StandInCase(unittest.TestCase):
    """A case's own display, prefix and service; Vantorel started with the
    stand-in named as the runtime."""

    def setUp(self):
        self.work = WORK / self.id().rsplit(".", 1)[-1]
        self.display, self.wine = winesupport.case_desktop(self, self.work, WORK / "template")
        self.service = ScriptedService(CERTIFICATES)
        self.addCleanup(self.service.stop)
        # As an administrator names a fixed-version runtime; through the
        # user's environment, which every program of the prefix starts with.
        self.wine.set_user_environment("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", winesupport.windows_path(RUNTIME))
        self.wine.set_user_environment("QT_FORCE_STDERR_LOGGING", "1")

    def start(self):
        process = self.wine.start("vantorel", [VANTOREL, "--service", self.service.endpoint])
        self.addCleanup(winesupport.Children.stop, process)
        winesupport.poll("Vantorel's window", lambda: self.windows() or process.poll() is not None,
                         START_DEADLINE, 0.5)
        self.assertIsNone(process.poll(), self.log(process))
        return process

    def end_session(self, process):
        """Windows' session ends: Vantorel ends with 0. What wintool said of it."""
        ended = self.wine.run([WINTOOL, "endsession", TITLE, "3000"])
        self.assertEqual(process.wait(START_DEADLINE), 0, self.log(process))
        return ended

    def windows(self, title=TITLE):
        result = self.wine.run([WINTOOL, "windows", title], check=False)
        return [line for line in result.out.splitlines() if line.strip()]

    log = staticmethod(winesupport.log_of)

    def said(self, process, text, deadline=START_DEADLINE):
        """Waits until the stand-in (or Vantorel) has said text on standard error."""
        try:
            return winesupport.poll(f"« {text} » said", lambda: text in self.log(process), deadline, 0.3)
        except AssertionError:
            self.fail(f"never said « {text} »:\n{self.log(process)[-4000:]}")

    def wait_pages(self, count):
        return winesupport.poll(f"{count} page request(s)", lambda: len(self.service.pages()) >= count
                                and self.service.pages(), START_DEADLINE, 0.2)

    def click_tab(self, index, scale=1.0):
        """A click on the tab panel's tab, placed from the content area's
        corner on screen (the window has a fixed size, the panel's tabs sit at
        its top left, about 70 pixels wide each); scale: Windows' own."""
        self.click_content((TAB_PANEL[0] + 30 + 70 * index, TAB_PANEL[1] + 10), scale)

    def click_content(self, point, scale=1.0):
        client = tuple(int(v) for v in self.windows()[0].split())
        x, y = winesupport.content_point(client, point, scale)
        self.display.x(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def client(self):
        return tuple(int(v) for v in self.windows()[0].split())

    def see(self, what, missing, scale=1.0):
        """Until missing(screen, client, scale) is None on the screen: what is drawn."""
        client = self.client()
        return winesupport.look(self, self.display, what, lambda screen: missing(screen, client, scale))

    @staticmethod
    def stand_in_missing(screen, client, scale):
        """None when the stand-in's drawing of its document fills the page's
        place: its paper over most of it, its text in ink."""
        pixels = screen.pixels(winesupport.content_rect(client, winesupport.PAGE_PLACE, scale))
        paper = winesupport.count(pixels, winesupport.near(STANDIN_PAPER, 8)) / len(pixels)
        ink = winesupport.count(pixels, winesupport.near(STANDIN_INK))
        return None if paper >= 0.6 and ink >= 40 else f"the stand-in's paper over {paper:.0%}, {ink} pixels of ink"

    @staticmethod
    def booking_missing(screen, client, scale):
        """None when the booking's ground is in the page's place, as the
        plain page draws it."""
        pixels = screen.pixels(winesupport.content_rect(client, winesupport.PAGE_PLACE, scale))
        booking = winesupport.count(pixels, winesupport.near(BOOKING_COLOUR, 8))
        return None if booking >= 200 else f"{booking} pixels of the booking's colour"

    @staticmethod
    def list_missing(screen, client, scale):
        """None when the Configuer tab is in front: the list's rows drawn,
        and nothing of the page left in its place."""
        rows = winesupport.list_rows_missing(screen, client, scale)
        pixels = screen.pixels(winesupport.content_rect(client, winesupport.PAGE_PLACE, scale))
        page = winesupport.count(pixels, lambda p: winesupport.near(STANDIN_PAPER, 8)(p)
                                 or winesupport.near(BOOKING_COLOUR, 8)(p))
        if page:
            return f"{page} pixels of the page still there" + (f", {rows}" if rows else "")
        return rows

    def press(self, *keys):
        window = winesupport.poll("Vantorel's X window", lambda: self.display.x(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], check=False).split())[0]
        self.display.x(["xdotool", "windowactivate", "--sync", window], check=False)
        self.display.x(["xdotool", "key", "--window", window, "--delay", "200", *keys])


class LoadTest(StandInCase):
    def test_page_served_cookie_shared_put_back_and_released(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.service.answers.append((200, [("Set-Cookie", "session=abc123; Path=/; Secure; HttpOnly")], PAGE))
        process = self.start()

        # The SDK's loader found the stand-in and the module made its
        # environment in the user's local application data.
        self.said(process, "stand-in: environment asked (runtime type 1), user data in ")
        line = next(l for l in self.log(process).splitlines() if "user data in " in l)
        self.assertTrue(line.endswith("\\AppData\\Local\\Vantorel\\web profile"), line)
        self.said(process, "controller asked for a window that exists")

        # The page, asked as the program asks it, served, and drawn by the
        # view in its window, which the program's window leaves on screen.
        self.assertEqual(self.wait_pages(1)[0]["path"], f"{SERVICE_PATH}?vantorel=0")
        self.said(process, "ended: answered (status 200)")
        self.see("the stand-in's page", self.stand_in_missing)

        # The cookie the page got reaches the list's requests, and the
        # Configuer tab is drawn in front with the list's rows.
        self.click_tab(1)
        post = winesupport.poll("the list asked", lambda: next(
            (r for r in self.service.requests if r["method"] == "POST"), None), START_DEADLINE, 0.2)
        self.assertIn("session=abc123", post["cookie"], self.log(process))
        self.see("the list on the Configuer tab", self.list_missing)
        self.click_tab(0)
        self.see("the stand-in's page again", self.stand_in_missing)

        # Back on the page, F5 with the service away: the last page is put back
        # at its own address, served by the module.
        self.service.answers.append((503, [], "<p>Service indisponible</p>"))
        self.press("F5")
        self.said(process, "ended: answered (status 503)")
        # The page kept is the page served, read back through ExecuteScript.
        self.said(process, f"document served by the program for {self.service.endpoint}?vantorel=0 "
                           f"({len(PAGE.encode())} bytes)")

        # Put back from the outage's end, but not from inside its handler.
        self.assertNotIn("asked inside an event handler", self.log(process))

        # The session's end: every page closed, the environment released, and
        # the browser's end waited for before the program ends.
        ended = self.end_session(process)
        log = self.log(process)
        self.assertIn("query answered yes", ended.out)
        self.assertIn("stand-in: controller closed", log)
        self.assertIn("stand-in: environment released", log)
        self.assertIn("stand-in: browser ended", log)


class PictureAndWindowTest(StandInCase):
    def test_picture_kept_for_the_next_start_and_new_window_to_the_browser(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.firstframe.info=true")
        # The user's browser: whatever the shell opens an https address with.
        opened = self.work / "opened.txt"
        self.wine.run(["reg", "add", r"HKLM\Software\Classes\https\shell\open\command", "/ve", "/d",
                       f'"{winesupport.windows_path(WINTOOL)}" record "{winesupport.windows_path(opened)}" "%1"',
                       "/f"])
        preferences = self.wine.roaming_app_data() / PREFERENCE_FILE
        preferences.parent.mkdir(parents=True, exist_ok=True)
        preferences.write_text("7\n")
        elsewhere = "https://example.org/aide"
        self.service.answers.append((200, [], PAGE.replace("<body>", f'<body data-open-window="{elsewhere}">')))
        process = self.start()

        # The window the page asked for: handled by the program, none made by
        # the runtime, and the address given to the user's browser.
        self.said(process, f"stand-in: window for {elsewhere} handled by the program")
        winesupport.poll("the browser given the address",
                         lambda: opened.exists() and elsewhere in opened.read_text(), START_DEADLINE, 0.3)

        # Once the page is drawn: its picture asked of the runtime, given
        # later, and kept at the view's size for app 7 of this service.
        self.said(process, "stand-in: picture of ")
        size = re.search(r"stand-in: picture of (\d+)x(\d+) given", self.log(process))
        self.said(process, "picture taken")
        kept = self.wine.user_folder("AppData", "Local", "Vantorel", "web profile", "last page.png")
        data = kept.read_bytes()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")),
                         (int(size.group(1)), int(size.group(2))))
        texts = text_chunks(data)
        self.assertEqual(texts.get(b"Vantorel-App"), b"7", texts)
        self.assertEqual(texts.get(b"Vantorel-Service"), self.service.endpoint.encode(), texts)
        self.end_session(process)

        # The next start shows it before the page comes.
        process = self.start()
        self.said(process, "picture of ")
        self.end_session(process)


class ViewTest(StandInCase):
    def test_view_follows_the_widget_its_visibility_focus_and_the_screens_scale(self):
        # Windows at 144 dots per inch: a scale of 1.5.
        self.wine.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "144", kind="REG_DWORD")
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.start()
        # The page's 296 x 95 place, in the parent window's physical pixels.
        self.said(process, "stand-in: bounds 444x143")
        self.said(process, "ended: answered (status 200)")
        # On screen over the whole place, in physical pixels.
        self.see("the stand-in's page at a scale of 1.5", self.stand_in_missing, 1.5)
        # The Configuer tab hides the page's place, and the view with it.
        self.click_tab(1, 1.5)
        self.said(process, "stand-in: hidden")
        self.see("the list on the Configuer tab at a scale of 1.5", self.list_missing, 1.5)
        self.click_tab(0, 1.5)
        self.said(process, "stand-in: shown")
        self.see("the stand-in's page again at a scale of 1.5", self.stand_in_missing, 1.5)
        # The tab bar has the keyboard now; a click on the page gives it to
        # the page, and the view takes it.
        focused = self.log(process).count("stand-in: focus moved in (reason 0)")
        self.click_content((160, 80), 1.5)
        winesupport.poll("the view given the keyboard", lambda: self.log(process).count(
            "stand-in: focus moved in (reason 0)") > focused, START_DEADLINE, 0.3)


class FailureTest(StandInCase):
    def test_browser_that_fails_once_the_page_is_made_leaves_the_plain_page(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.plainpage.info=true")
        # The loader answers a failed environment with its own error, having
        # looked for another runtime; a failed controller's error is the
        # runtime's own.
        for step, reason in (("environment", "Microsoft Edge WebView2 n'est pas installé sur cet ordinateur."),
                             ("controller", "Microsoft Edge WebView2 n'a pas pu démarrer (erreur 0x80070005")):
            with self.subTest(step=step):
                self.service.requests.clear()
                self.wine.set_user_environment("VANTOREL_STANDIN_FAIL", step)
                process = self.start()
                try:
                    self.said(process, f"stand-in: {step} failed, as asked")
                    # Said with the reason, and the plain page in the page's
                    # place shows the booking it fetched itself, on screen
                    # where the module's native window was.
                    self.said(process, f"Le moteur web n'est pas utilisé : {reason}")
                    self.said(process, "vantorel.plainpage: shown 200 ")
                    self.said(process, "Prochaine réservation : lundi 9 h")
                    self.assertEqual([r["path"] for r in self.service.pages()], [f"{SERVICE_PATH}?vantorel=0"])
                    self.assertIsNone(re.search(r"stand-in: navigation \d+ to ", self.log(process)),
                                      self.log(process))
                    self.see(f"the plain page's booking, the {step} failed", self.booking_missing)
                    # And the tabs are still drawn as they change.
                    self.click_tab(1)
                    self.see(f"the list on the Configuer tab, the {step} failed", self.list_missing)
                    ended = self.end_session(process)
                    self.assertIn("query answered yes", ended.out)
                finally:
                    # Left running, it would take the next step's start as its own.
                    if process.poll() is None:
                        self.wine.run([WINTOOL, "endsession", TITLE, "3000"], check=False)
                        winesupport.Children.stop(process, START_DEADLINE)


# Pages the stand-in shows in a colour of their own (its window, and the
# pictures it gives, fill the body's bgcolor), to tell them apart on screen.
GREEN, BLUE, ERROR_GREY, WHITE = (0x2e, 0x7d, 0x32), (0x15, 0x65, 0xc0), (0x5f, 0x63, 0x68), (0xff, 0xff, 0xff)


def coloured(page, colour):
    return page.replace("<body>", '<body bgcolor="#%02x%02x%02x">' % colour)


def xwd_pixels(data):
    """An xwd screen dump (ZPixmap, 24 or 32 bits a pixel) as a function
    from (x, y) to (r, g, b)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    start = header_size + colours * 12
    size = bits_per_pixel // 8

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    def pixel(x, y):
        at = start + y * bytes_per_line + x * size
        value = int.from_bytes(data[at:at + size], "little" if byte_order == 0 else "big")
        return tuple(channel(value, mask) for mask in masks)
    return pixel, width, height


class EngineCase(StandInCase):
    """A case that tells the stand-in what its engine suffers (through a
    file it reads, VANTOREL_STANDIN_CONTROL) and looks at the screen."""

    # Where the view's colour is read: its right half, below the text and
    # above the first frame's line, in the content area's logical pixels.
    VIEW_SAMPLE = [(x, y) for x in range(169, 310, 10) for y in range(92, 110, 4)]

    def setUp(self):
        super().setUp()
        self.control = self.work / "standin-control"
        self.wine.set_user_environment("VANTOREL_STANDIN_CONTROL", winesupport.windows_path(self.control))

    def tell(self, process, command):
        """Tells the stand-in, which reads the file within a fifth of a second."""
        written = self.control.with_suffix(".new")
        written.write_text(command + "\n")
        os.replace(written, self.control)
        self.said(process, f"stand-in: told to {command}")

    def count(self, process, text):
        return self.log(process).count(text)

    def said_times(self, process, text, times, deadline=START_DEADLINE):
        try:
            winesupport.poll(f"« {text} » said {times} times", lambda: self.count(process, text) >= times,
                             deadline, 0.2)
        except AssertionError:
            self.fail(f"« {text} » said {self.count(process, text)} times, not {times}:\n"
                      f"{self.log(process)[-5000:]}")

    def view_colour(self, scale=1.0):
        """The colour most of the view's sample shows on screen now."""
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.display.env, capture_output=True,
                              timeout=30, check=True).stdout
        pixel, _, _ = xwd_pixels(dump)
        client = tuple(int(v) for v in self.windows()[0].split())
        seen = collections.Counter(pixel(*winesupport.content_point(client, point, scale))
                                   for point in self.VIEW_SAMPLE)
        return seen.most_common(1)[0][0]

    def view_shows(self, colour, what, deadline=START_DEADLINE):
        try:
            winesupport.poll(what, lambda: self.view_colour() == colour, deadline, 0.5)
        except AssertionError:
            self.fail(f"{what}: the view shows {self.view_colour()}, not {colour}")

    def keys(self, *keys):
        """Keys typed as the X server types them (XTEST), into whatever has
        Vantorel's keyboard focus."""
        window = winesupport.poll("Vantorel's X window", lambda: self.display.x(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], check=False).split())[0]
        self.display.x(["xdotool", "windowactivate", "--sync", window], check=False)
        for key in keys:
            self.display.x(["xdotool", "key", "--delay", "150", key])
            time.sleep(0.4)

    def started_and_served(self, page):
        """Vantorel on page (the first answer), its page read for the program."""
        self.service.answers.append((200, [], page))
        process = self.start()
        self.said(process, "ended: answered (status 200)")
        # The program reads the page it was shown right after (its html,
        # then its picture): only then is there a last page to put back.
        time.sleep(2)
        return process

    def no_offline_line(self, process):
        self.assertNotIn("vantorel.notice: shown:", self.log(process))


class RenderRecoveryTest(EngineCase):
    def test_render_process_that_exits_leaves_the_page_in_view_and_loads_it_again(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.notice.info=true")
        process = self.started_and_served(coloured(PAGE, GREEN))
        self.view_shows(GREEN, "the page in view")
        # The next request is held back a while: what the view shows meanwhile is seen.
        self.service.answers.append((200, [], coloured(PAGE, BLUE)))
        self.tell(process, "hold 6000")
        self.tell(process, "render-exit")
        # The last page put back, by the program, at its own address; then the
        # app's page asked again through the program's own load.
        self.said(process, f"document served by the program for {self.service.endpoint}?vantorel=0")
        self.said(process, "held back 6000 ms")
        time.sleep(1)
        self.assertEqual(self.view_colour(), GREEN, "not the page in view while it is asked again")
        self.assertEqual(len(self.wait_pages(2)), 2)
        self.assertEqual(self.service.pages()[1]["path"], f"{SERVICE_PATH}?vantorel=0")
        self.said_times(process, "ended: answered (status 200)", 2)
        self.view_shows(BLUE, "the page loaded again")
        # The engine's failure is no outage.
        self.no_offline_line(process)
        self.assertEqual(len(self.service.pages()), 2)

    def test_hung_renderer_ends_with_its_view_and_the_page_comes_again(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.notice.info=true")
        process = self.started_and_served(coloured(PAGE, GREEN))
        # For the load asked again and for Raffraichir's, which may be one.
        self.service.answers += [(200, [], coloured(PAGE, BLUE))] * 2
        self.tell(process, "render-hang")
        # Raffraichir while it hangs: the load must not wait on it.
        self.press("F5")
        self.said(process, "stand-in: render process unresponsive")
        # Its view closed, a new one made on the same environment.
        self.said(process, "stand-in: controller closed")
        self.said_times(process, "stand-in: controller asked for a window that exists", 2)
        self.said_times(process, "ended: answered (status 200)", 2)
        self.view_shows(BLUE, "the page loaded again")
        self.assertEqual(self.count(process, "stand-in: environment asked"), 1)
        self.no_offline_line(process)


class BrowserRecoveryTest(EngineCase):
    def test_browser_that_exits_is_made_again_on_the_same_profile(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.notice.info=true")
        process = self.started_and_served(coloured(PAGE, GREEN))
        self.service.answers.append((200, [], coloured(PAGE, BLUE)))
        self.tell(process, "hold 4000")
        self.tell(process, "browser-exit")
        # The view closed, the browser's end awaited, the environment let go
        # and made again on the same folder, and the page loaded again.
        self.said(process, "stand-in: browser process exited (failed)")
        self.said(process, "stand-in: environment released")
        self.said_times(process, "stand-in: environment asked", 2)
        folders = re.findall(r"stand-in: environment asked \(runtime type \d\), user data in (.*)", self.log(process))
        self.assertEqual(len(set(folders)), 1, folders)
        self.said_times(process, "stand-in: controller asked for a window that exists", 2)
        self.said(process, f"document served by the program for {self.service.endpoint}?vantorel=0")
        self.said(process, "held back 4000 ms")
        time.sleep(1)
        self.assertEqual(self.view_colour(), GREEN, "not the page in view while it is asked again")
        self.said_times(process, "ended: answered (status 200)", 2)
        self.view_shows(BLUE, "the page loaded again")
        self.no_offline_line(process)
        # And the session ends as cleanly, the browser made again awaited.
        ended = self.end_session(process)
        self.assertIn("query answered yes", ended.out)
        self.assertIn("stand-in: browser ended", self.log(process))

    def test_browser_gone_without_a_word_is_heard_at_the_next_load(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.started_and_served(PAGE)
        self.tell(process, "browser-vanish")
        # Raffraichir: its navigation fails as a dead browser's does, and that is heard.
        self.press("F5")
        self.said(process, "stand-in: navigation refused: the browser is gone")
        self.said_times(process, "stand-in: environment asked", 2)
        self.assertEqual(len(self.wait_pages(2)), 2)
        self.said_times(process, "ended: answered (status 200)", 2)

    def test_browser_that_dies_at_every_start_gives_up_to_the_plain_page(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.plainpage.info=true")
        self.wine.set_user_environment("VANTOREL_STANDIN_BROWSER_DIES", "after-load")
        process = self.start()
        asked = []
        deadline = time.monotonic() + START_DEADLINE
        while time.monotonic() < deadline and "Le moteur web n'est pas utilisé" not in self.log(process):
            if self.count(process, "stand-in: environment asked") > len(asked):
                asked.append(time.monotonic())
            time.sleep(0.2)
        log = self.log(process)
        # Made again at once after the first death, after the retry
        # schedule's first step after the second, and given up at the third.
        self.assertEqual(self.count(process, "stand-in: environment asked"), 3, log[-4000:])
        self.assertLess(asked[1] - asked[0], 8, asked)
        self.assertGreater(asked[2] - asked[1], 8, asked)
        self.assertIn("Le moteur web n'est pas utilisé : Microsoft Edge WebView2 a échoué 3 fois en moins de "
                      "10 minutes (son navigateur s'est arrêté).", log)
        self.said(process, "vantorel.plainpage: shown 200 ")
        time.sleep(12)
        self.assertEqual(self.count(process, "stand-in: environment asked"), 3)
        self.assertIn("query answered yes", self.end_session(process).out)
        # The next start tries the engine again, and it works.
        self.wine.reg_delete(r"HKCU\Environment", "VANTOREL_STANDIN_BROWSER_DIES")
        process = self.start()
        self.said(process, "stand-in: environment asked")
        self.said(process, "ended: answered (status 200)")
        self.assertNotIn("Le moteur web n'est pas utilisé", self.log(process))


class NewVersionTest(EngineCase):
    def test_newer_runtime_is_moved_to_at_a_quiet_moment(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.started_and_served(coloured(PAGE, GREEN))
        # The user in the list: the news waits.
        self.click_tab(1)
        winesupport.poll("the list asked", lambda: any(r["method"] == "POST" for r in self.service.requests),
                         START_DEADLINE, 0.2)
        self.tell(process, "new-version")
        time.sleep(4)
        self.click_tab(0)
        time.sleep(3)
        self.assertEqual(self.count(process, "stand-in: environment asked"), 1)
        # Back on the page, a sound load: the environment is made again, on
        # the newer runtime, and the page put back with nothing asked.
        self.service.answers.append((200, [], coloured(PAGE, GREEN)))
        self.press("F5")
        self.assertEqual(len(self.wait_pages(2)), 2)
        self.said(process, "stand-in: environment made on version 131.0.2903.70")
        self.said_times(process, "stand-in: environment released", 1)
        self.said(process, f"document served by the program for {self.service.endpoint}?vantorel=0")
        self.view_shows(GREEN, "the page back in view")
        time.sleep(2)
        self.assertEqual(len(self.service.pages()), 2)


class KeysAndFocusTest(EngineCase):
    def test_reload_keys_go_through_the_program_and_tab_leaves_the_view(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.started_and_served(PAGE)
        self.said(process, "stand-in: the browser's own keys off")
        # The keyboard in the view.
        self.click_content((160, 80))
        self.said(process, "stand-in: focus moved in (reason 0)")
        pages = len(self.service.pages())
        for key, name in (("F5", "F5"), ("ctrl+r", "Ctrl+R"), ("ctrl+F5", "Ctrl+F5"), ("shift+F5", "Shift+F5")):
            with self.subTest(key=name):
                self.keys(key)
                self.said(process, f"stand-in: key {name} handled by the program")
                pages += 1
                self.assertEqual(len(self.wait_pages(pages)), pages)
        self.keys("ctrl+p")
        self.said(process, "stand-in: key Ctrl+P: the browser's own keys are off")
        self.assertNotIn("reloaded by the browser itself", self.log(process))
        # Tab and Shift+Tab leave the view for the window's tab bar: the arrow
        # then turns to the Configuer tab, which asks for the list.
        for key, way in (("Tab", "next"), ("shift+Tab", "previous")):
            with self.subTest(key=key):
                self.click_tab(0)
                self.click_content((160, 80))
                posts = sum(r["method"] == "POST" for r in self.service.requests)
                self.keys(key)
                self.said(process, f"stand-in: focus left the view ({way}) by the program")
                self.keys("Right")
                winesupport.poll("the list asked", lambda: sum(r["method"] == "POST" for r in self.service.requests)
                                 > posts, START_DEADLINE, 0.2)


class VisibilityTest(EngineCase):
    def test_view_hidden_while_minimised_at_a_lower_memory_target(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.started_and_served(coloured(PAGE, GREEN))
        window = winesupport.poll("Vantorel's X window", lambda: self.display.x(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], check=False).split())[0]
        self.display.x(["xdotool", "windowminimize", "--sync", window], check=False)
        self.said(process, "stand-in: hidden")
        self.said(process, "stand-in: memory target low")
        self.display.x(["xdotool", "windowactivate", "--sync", window], check=False)
        self.said(process, "stand-in: shown")
        self.said(process, "stand-in: memory target normal")
        self.view_shows(GREEN, "the page in view again")
        # The Configuer tab too.
        self.click_tab(1)
        self.said_times(process, "stand-in: memory target low", 2)
        self.click_tab(0)
        self.said_times(process, "stand-in: memory target normal", 2)


class OptionsTest(EngineCase):
    def test_sign_in_allow_list_reaches_the_browser(self):
        process = self.start()
        # The service's host, as Qt WebEngine gets it on Windows, in the
        # browser's arguments.
        self.said(process, 'stand-in: environment options: additional browser arguments '
                           '"--auth-server-allowlist=127.0.0.1", target version 105.0.1245.22')


class FirstFrameOverViewTest(EngineCase):
    def test_last_page_picture_stays_above_the_view_until_the_live_page(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.wine.set_user_environment("QT_LOGGING_RULES", "vantorel.firstframe.info=true")
        process = self.started_and_served(coloured(PAGE, GREEN))
        self.said(process, "picture taken")
        self.end_session(process)
        # The next start: its page held back a while, the picture shows over
        # the view's own window, which covers the page's place from its making.
        self.service.answers.append((200, [], coloured(PAGE, BLUE)))
        self.wine.set_user_environment("VANTOREL_STANDIN_HOLD_MS", "8000")
        process = self.start()
        self.said(process, "held back 8000 ms")
        self.said(process, "picture of ")
        time.sleep(1)
        self.assertEqual(self.view_colour(), GREEN, "the picture hidden under the view")
        self.said(process, "ended: answered (status 200)")
        self.view_shows(BLUE, "the live page")


def text_chunks(png):
    """A PNG's texts (tEXt, and zTXt, which Qt writes for long ones), by keyword."""
    found, at = {}, 8
    while at + 8 <= len(png):
        length, kind = int.from_bytes(png[at:at + 4], "big"), png[at + 4:at + 8]
        keyword, _, value = png[at + 8:at + 8 + length].partition(b"\0")
        if kind == b"tEXt":
            found[keyword] = value
        elif kind == b"zTXt":
            found[keyword] = zlib.decompress(value[1:])
        at += 12 + length
    return found


class RuntimeTest(StandInCase):
    def test_runtime_older_than_the_module_needs_refused_in_french(self):
        self.wine.set_user_environment("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", winesupport.windows_path(OLD_RUNTIME))
        process = self.start()
        line = winesupport.poll("the page's line", lambda: next(
            (line for line in self.log(process).splitlines() if line.startswith("Le moteur web n'est pas utilisé")),
            None), START_DEADLINE, 0.3)
        self.assertTrue(line.endswith("(la version 100.0.1000.0 de Microsoft Edge WebView2 est trop ancienne, "
                                      "il faut au moins la 105.0.1245.22)."), line)
        # Refused before any environment was asked for.
        self.assertNotIn("stand-in: environment asked", self.log(process))


class EvergreenTest(StandInCase):
    def test_runtime_registered_as_the_evergreen_runtime_is_found(self):
        # No folder named: the loader looks where Edge's updater registers
        # the Evergreen runtime, the machine's 32-bit view of the registry.
        self.wine.reg_delete(r"HKCU\Environment", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")
        # As Edge's updater lays it out: a folder named by its version, and
        # the version registered too.
        folder = self.work / "EdgeWebView" / "Application" / "130.0.2849.80"
        shutil.copytree(RUNTIME, folder)
        self.wine.reg_add(EVERGREEN_KEY, "EBWebView", winesupport.windows_path(folder))
        self.wine.reg_add(EVERGREEN_KEY.replace("ClientState", "Clients"), "pv", "130.0.2849.80")
        self.wine.reg_add(EVERGREEN_KEY.replace("ClientState", "Clients"), "location", winesupport.windows_path(folder.parent))
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        process = self.start()
        self.said(process, "stand-in: environment asked (runtime type 0)")
        self.assertEqual(self.wait_pages(1)[0]["path"], f"{SERVICE_PATH}?vantorel=0")


class HoldTest(StandInCase):
    def test_refused_address_holds_the_notice_and_loads_nothing(self):
        self.service.endpoint = self.service.endpoint.replace("https:", "http:")
        process = self.start()
        # The notice, as a document of its own, and nothing asked of any host.
        self.said(process, "ended: string shown")
        time.sleep(3)
        self.assertIsNone(re.search(r"stand-in: navigation \d+ to ", self.log(process)), self.log(process))


class SignInTest(StandInCase):
    def test_basic_sign_in_asked_in_french_then_sent(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        challenge = (401, [("WWW-Authenticate", 'Basic realm="Plateforme"')], "<p>Identification</p>")
        self.service.answers += [challenge, challenge]
        process = self.start()
        # No answer known: declined at once, and the French dialog asks.
        self.said(process, "stand-in: sign-in for 127.0.0.1 declined by the program")
        window = winesupport.poll("the sign-in dialog", lambda: self.display.x(
            ["xdotool", "search", "--onlyvisible", "--name", "^Identification"], check=False).split(),
            START_DEADLINE, 0.5)[0]
        self.display.x(["xdotool", "windowactivate", "--sync", window], check=False)
        self.display.x(["xdotool", "type", "--window", window, "--delay", "60", "marie"])
        self.display.x(["xdotool", "key", "--window", window, "Tab"])
        self.display.x(["xdotool", "type", "--window", window, "--delay", "60", "secret"])
        self.display.x(["xdotool", "key", "--window", window, "Return"])
        # Loaded again with the answer, given when the question comes back.
        self.said(process, "stand-in: sign-in for 127.0.0.1 answered by the program as marie")
        signed = winesupport.poll("the credentials sent", lambda: next(
            (r for r in self.service.pages() if r["authorization"]), None), START_DEADLINE, 0.2)
        self.assertEqual(signed["authorization"], "Basic " + base64.b64encode(b"marie:secret").decode())


class RefusalTest(StandInCase):
    def test_redirect_to_http_cancelled(self):
        self.wine.trust_authority(CERTIFICATES / "ca.pem")
        self.service.answers.append((302, [("Location", f"http://127.0.0.1:{self.service.port}/clair.php")], ""))
        process = self.start()
        self.said(process, f"redirected to http://127.0.0.1:{self.service.port}/clair.php")
        self.said(process, "cancelled by the program at a redirect")
        time.sleep(2)
        self.assertNotIn("/clair.php", [r["path"] for r in self.service.requests])

    def test_certificate_from_an_untrusted_authority_refused(self):
        # The authority is not in Windows' store: the stand-in's WinHTTP
        # refuses the handshake, and the module's verdict keeps it refused.
        process = self.start()
        self.said(process, "ended: certificate refused")
        self.said(process, "stand-in: certificate of 127.0.0.1 refused by the program")
        self.said(process, "certificat de 127.0.0.1 refusé pour la page : autorité inconnue.")
        time.sleep(2)
        # Nothing reached the service but the stand-in's own fetch of the certificate.
        self.assertEqual([r for r in self.service.requests if r["stand-in"] != "certificate"], [])


def main():
    global VANTOREL, WINTOOL, RUNTIME, OLD_RUNTIME, CERTIFICATES, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantorel", required=True)
    parser.add_argument("--wintool", required=True)
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--old-runtime", required=True)
    parser.add_argument("--certificates", required=True)
    parser.add_argument("--work", required=True)
    arguments, rest = parser.parse_known_args()
    winesupport.check_tools(["wine", "wineserver", "Xvfb", "openbox", "xdotool", "xprop", "xwd"])
    VANTOREL, WINTOOL = arguments.vantorel, arguments.wintool
    RUNTIME, CERTIFICATES = pathlib.Path(arguments.runtime), pathlib.Path(arguments.certificates)
    OLD_RUNTIME = pathlib.Path(arguments.old_runtime)
    WORK = pathlib.Path(arguments.work)
    WORK.mkdir(parents=True, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
