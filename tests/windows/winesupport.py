"""Windows programs under Wine for the tests: a Wine prefix of the test's own,
a display with a window manager, the registry, and the test authority
trusted as Windows trusts it.

Nothing reaches the machine's own Wine prefix, the user's home or the system's
certificate store: the prefix, the home Wine writes its menus into and every
log live in the test's work folder, and Wine's own processes for that prefix
(wineserver and the services it starts) end with the test.
"""

import hashlib
import os
import pathlib
import shutil
import ssl
import struct
import subprocess
import tempfile
import time
import sys

# The desktop tests' helpers serve these too.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "desktop"))
import sessionsupport  # noqa: E402
from sessionsupport import die_with_us, xvfb_display  # noqa: E402

# Wine's first start of a prefix, and a program's start, on a loaded machine.
BOOT_DEADLINE = 300.0
DEADLINE = 30.0

# Where Windows keeps the local computer's trusted root authorities, one key
# per certificate named by its SHA-1 thumbprint; crypt32 reads it as the
# LocalMachine "Root" store, and Schannel's chain building trusts what is in it.
MACHINE_ROOT_STORE = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"
# The serialized property holding the encoded certificate (CERT_CERT_PROP_ID).
CERT_CERT_PROP_ID = 32


# Vantorel's window as Windows lists it, and its content area (the menu bar is
# above it), of a fixed size in logical pixels; see Window1's member geometry.
TITLE = "Vantorel"
CONTENT = (346, 181)
# The page's place and the list's in the content area; see Window1's member
# geometry. The list's header takes its first rows.
PAGE_PLACE = (19, 37, 296, 95)
LIST_PLACE = (20, 33, 297, 100)
LIST_HEADER = 22
# How long a check of the screen waits for the window to be drawn so.
SCREEN_DEADLINE = 20.0
# What a program writes to standard error is in Windows' ANSI code page, which
# Wine takes from the locale: Western European for C.UTF-8.
ANSI_CODE_PAGE = "cp1252"
PREFERENCE_FILE = "vantorel preferences"


def poll(what, check, deadline=DEADLINE, interval=0.1):
    return sessionsupport.poll(what, check, deadline, interval)


def windows_path(path):
    """A Linux path as a Wine program sees it, through the Z: drive."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def log_of(process):
    """What a program Children started has written so far."""
    return process.log_path.read_bytes().decode(ANSI_CODE_PAGE, errors="replace")


def content_rect(client, rect, scale=1.0):
    """Where a rectangle of Vantorel's content area (logical pixels: x, y,
    width, height) lies on screen; client and scale as for content_point."""
    x, y = content_point(client, rect[:2], scale)
    return (x, y, round(rect[2] * scale), round(rect[3] * scale))


def content_point(client, point, scale=1.0):
    """Where a point of Vantorel's content area (logical pixels) lies on
    screen; client: its window's (handle, x, y, width, height), as wintool
    lists it, in physical pixels; scale: Windows' own."""
    _, x, y, width, height = client
    return (x + width - round(CONTENT[0] * scale) + round(point[0] * scale),
            y + height - round(CONTENT[1] * scale) + round(point[1] * scale))


def near(colour, tolerance=40):
    """Whether a pixel is colour, give or take the edges of drawn text."""
    return lambda pixel: max(abs(a - b) for a, b in zip(pixel, colour)) <= tolerance


def dark(pixel):
    """Text on a light ground, whatever its colour: not the frames' grey."""
    return max(pixel) < 160


def count(pixels, which):
    return sum(1 for pixel in pixels if which(pixel))


def list_rows_missing(screen, client, scale=1.0):
    """None when the list's rows are drawn: text below its header, as the
    Configuer tab shows once the list came; otherwise what is there instead."""
    x, y, width, height = LIST_PLACE
    rows = screen.pixels(content_rect(client, (x, y + LIST_HEADER, width, height - LIST_HEADER), scale))
    text = count(rows, dark)
    return None if text >= 40 else f"{text} pixels of text below the list's header"


def look(case, display, what, missing, deadline=SCREEN_DEADLINE):
    """Grabs the screen until missing(screen) is None, that is until what
    is drawn; fails the case otherwise with what it saw, the last grab kept
    in the case's folder as a picture."""
    end = time.monotonic() + deadline
    while True:
        screen = display.grab()
        found = missing(screen)
        if found is None:
            return screen
        if time.monotonic() > end:
            break
        time.sleep(0.5)
    picture = case.work / ("screen-" + "".join(c if c.isalnum() else "-" for c in what) + ".ppm")
    screen.save(picture)
    case.fail(f"{what}: not on screen ({found}); the screen: {picture}")


class Children:
    """Processes a test starts, each with a log; ended last started first."""

    def __init__(self, work):
        self.work = pathlib.Path(work)
        self.started = []

    def start(self, name, arguments, env, **options):
        path = self.work / f"{name}-{len(self.started)}.log"
        with open(path, "wb") as log:
            process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, env=env, preexec_fn=die_with_us,
                                       **options)
        process.log_path = path
        process.name = name
        self.started.append(process)
        return process

    @staticmethod
    def stop(process, wait=5.0):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(wait)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        for process in reversed(self.started):
            self.stop(process)
        self.started.clear()

    def logs(self, tail=3000):
        return "\n".join(f"--- {p.name} ---\n{p.log_path.read_text(errors='replace')[-tail:]}"
                         for p in self.started)


class Display:
    """An Xvfb of its own (the server picks a free number) with openbox."""

    def __init__(self, work, size="1280x800"):
        self.work = pathlib.Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.children = Children(self.work)
        self.size = size
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        read_end, write_end = os.pipe()
        self.children.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                     f"{self.size}x24", "-nolisten", "tcp", "-noreset"],
                            dict(os.environ), pass_fds=(write_end,))
        os.close(write_end)
        self.name = xvfb_display(read_end, DEADLINE)
        if not self.name:
            raise RuntimeError("Xvfb gave no display number:\n" + self.children.logs())
        self.env = dict(os.environ, DISPLAY=self.name, HOME=str(self.work))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.children.start("openbox", ["openbox", "--sm-disable"], self.env)
        poll("openbox manages the screen",
             lambda: self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
             .startswith("_NET_SUPPORTING_WM_CHECK(WINDOW)"))

    def x(self, arguments, check=True):
        result = subprocess.run(arguments, env=self.env, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=DEADLINE)
        if check and result.returncode != 0:
            raise AssertionError(f"{arguments[0]} failed: {result.stderr}")
        return result.stdout

    def grab(self):
        """The whole screen as it is drawn now, read by xwd from the X server:
        what a user would see, whatever the program says of it."""
        result = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=DEADLINE)
        if result.returncode != 0:
            raise AssertionError(f"xwd failed: {result.stderr.decode(errors='replace')}")
        return Screen(result.stdout)

    def close(self):
        self.children.close()


class Screen:
    """An X screen's pixels from an xwd dump (a TrueColor Z pixmap of 24 or
    32 bits a pixel, as Xvfb gives at depth 24), read as (red, green, blue)
    by point."""

    def __init__(self, dump):
        fields = struct.unpack(">25I", dump[:100])
        header_size, version, pixmap_format = fields[0], fields[1], fields[2]
        self.width, self.height = fields[4], fields[5]
        byte_order, bits_per_pixel, self.bytes_per_line = fields[7], fields[11], fields[12]
        masks, colours = fields[14:17], fields[19]
        if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise AssertionError(f"an xwd dump this reader does not know: version {version}, "
                                 f"format {pixmap_format}, {bits_per_pixel} bits per pixel")
        self.order = "little" if byte_order == 0 else "big"
        self.bytes_per_pixel = bits_per_pixel // 8
        self.shifts = [(mask, (mask & -mask).bit_length() - 1) for mask in masks]
        self.data = dump[header_size + 12 * colours:]

    def pixel(self, x, y):
        at = y * self.bytes_per_line + self.bytes_per_pixel * x
        value = int.from_bytes(self.data[at:at + self.bytes_per_pixel], self.order)
        return tuple((value & mask) >> shift for mask, shift in self.shifts)

    def pixels(self, rect):
        """The pixels of rect (x, y, width, height), row by row."""
        x, y, width, height = rect
        return [self.pixel(i, j) for j in range(y, y + height) for i in range(x, x + width)]

    def save(self, path, rect=None):
        """rect of the screen (all of it by default) as a PPM picture, for a
        look at what a failed check saw."""
        x, y, width, height = rect or (0, 0, self.width, self.height)
        rows = bytes(c for p in self.pixels((x, y, width, height)) for c in p)
        pathlib.Path(path).write_bytes(b"P6\n%d %d\n255\n" % (width, height) + rows)


class Wine:
    """A Wine prefix of the test's own (64-bit), booted once, with the
    environment its programs run in."""

    def __init__(self, work, display=None, template=None):
        self.work = pathlib.Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.prefix = self.work / "prefix"
        self.home = self.work / "home"
        self.home.mkdir(exist_ok=True)
        self.children = Children(self.work)
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "WINELOADER", "WINESERVER", "WINEDLLPATH"):
            self.env.pop(name, None)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            # Wine's own errors only, where a program that ends without a word of
            # its own says why: a display that cannot be opened, a DLL not
            # loaded, an exception.
            "WINEDEBUG": os.environ.get("VANTOREL_WINEDEBUG", "-all,err+winediag,err+module,err+seh,err+win,err+explorer,err+x11drv"),
            # No menu entries or file associations in the Linux home, and no
            # offer to install Mono or Gecko.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "LC_ALL": "C.UTF-8",
        })
        if display is not None:
            self.env["DISPLAY"] = display.name
        if template is not None and (pathlib.Path(template) / "system.reg").exists():
            self.copy_prefix(pathlib.Path(template), self.prefix)
        else:
            self.boot()
        self.keep_server()

    @staticmethod
    def copy_prefix(template, prefix):
        """A prefix booted once for the whole run, copied: Wine's own DLLs
        (most of its size, never written to) as hard links, the rest (the
        registry files, which wineserver rewrites in place) as copies."""
        system32 = template / "drive_c" / "windows" / "system32"

        def link_or_copy(source, destination):
            if pathlib.Path(source).is_relative_to(system32):
                os.link(source, destination)
            else:
                shutil.copy2(source, destination)
        shutil.copytree(template, prefix, symlinks=True, copy_function=link_or_copy)

    def boot(self):
        self.run(["wineboot", "--init"], timeout=BOOT_DEADLINE)
        self.wait_idle()

    def keep_server(self):
        """The prefix's wineserver, up until close(). Left to itself it shuts
        down three seconds after the last program, and a program that connects
        in that moment loses it: the tests run programs one after another, and
        a loaded machine stretches the gaps."""
        subprocess.run(["wineserver", "--persistent"], env=self.env, timeout=DEADLINE, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_idle(self):
        """Until the prefix's wineserver has ended (it writes the registry out)."""
        subprocess.run(["wineserver", "--wait"], env=self.env, timeout=BOOT_DEADLINE,
                       stdin=subprocess.DEVNULL, capture_output=True)

    def run(self, arguments, timeout=DEADLINE, check=True, env=None):
        for attempt in range(3):
            result = self.run_once(arguments, timeout, env)
            # Now and then Wine's loader cannot start the program at all (a
            # prefix's services still settling): the program never ran, and
            # running it again is safe.
            if result.returncode == 0 or "ShellExecuteEx failed" not in result.out + result.err:
                break
            time.sleep(1 + attempt)
        if check and result.returncode != 0:
            raise AssertionError(f"wine {' '.join(map(str, arguments))}: status {result.returncode}\n"
                                 f"{result.out}\n{result.err}")
        return result

    def run_once(self, arguments, timeout, env):
        # Files, not pipes: Wine's own processes (the desktop, services) that
        # a program starts inherit its output, and outlive it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(["wine", *map(str, arguments)], env=dict(self.env, **(env or {})),
                                    stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=timeout,
                                    preexec_fn=die_with_us)
            out.seek(0)
            err.seek(0)
            result.out = out.read().decode(errors="replace")
            result.err = err.read().decode(errors="replace")
        return result

    def start(self, name, arguments, env=None, cwd=None):
        return self.children.start(name, ["wine", *map(str, arguments)],
                                   dict(self.env, **(env or {})), cwd=cwd)

    # --- the registry ---

    def reg_add(self, key, name, value, kind="REG_SZ"):
        self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"])

    def reg_delete(self, key, name=None):
        arguments = ["reg", "delete", key, "/f"] if name is None else ["reg", "delete", key, "/v", name, "/f"]
        self.run(arguments, check=False)

    def reg_query(self, key, name):
        """A value's data as reg shows it, or None when the key or value is absent."""
        result = self.run(["reg", "query", key, "/v", name], check=False)
        if result.returncode != 0:
            return None
        for line in result.out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == name.lower() and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def reg_keys(self, key):
        """The whole key, as `reg query /s` lists it, or None when it is absent."""
        result = self.run(["reg", "query", key, "/s"], check=False)
        return result.out if result.returncode == 0 else None

    def set_user_environment(self, name, value):
        """A variable every program of the prefix starts with. Wine hands Qt's
        own (QT_...) from the Linux environment to no Windows program: the
        user's environment in the registry does reach them."""
        self.reg_add(r"HKCU\Environment", name, value)

    def use_virtual_desktop(self, size):
        """Every program of the prefix in one X window that Wine draws as
        Windows' desktop: Windows' own frames, and no X window manager to move
        a window it thinks is off screen."""
        self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "Default")
        self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Default", size)

    # --- trust ---

    def trust_authority(self, pem_path):
        """Adds the authority to the local computer's trusted roots, as an
        administrator (or Group Policy) does on Windows: the certificate,
        serialized as crypt32 keeps it, under its thumbprint in the machine's
        Root store. Wine does not read SSL_CERT_FILE or SSL_CERT_DIR, and the
        Linux system store stays untouched."""
        der = ssl.PEM_cert_to_DER_cert(pathlib.Path(pem_path).read_text())
        thumbprint = hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", CERT_CERT_PROP_ID, 1, len(der)) + der
        self.reg_add(f"{MACHINE_ROOT_STORE}\\{thumbprint}", "Blob", blob.hex(), "REG_BINARY")
        return thumbprint

    # --- folders as Windows names them ---

    def drive_c(self, *parts):
        return self.prefix.joinpath("drive_c", *parts)

    def user_folder(self, *parts):
        users = self.drive_c("users")
        names = [p.name for p in users.iterdir() if p.name not in ("Public",)] if users.exists() else []
        user = names[0] if names else os.environ.get("USER", "root")
        return users.joinpath(user, *parts)

    def roaming_app_data(self):
        return self.user_folder("AppData", "Roaming")

    def close(self):
        self.children.close()
        # Only this prefix's wineserver, and with it the prefix's services.
        subprocess.run(["wineserver", "--kill"], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=DEADLINE)


def case_desktop(case, work, template):
    """A test case's own display and Wine prefix (a copy of the template
    booted in its folder) in work, both gone at the case's end; the logs stay."""
    shutil.rmtree(work, ignore_errors=True)
    display = Display(work / "display")
    case.addCleanup(display.close)
    wine = Wine(work / "wine", display=display, template=booted_template(template))
    # Once its wineserver has ended: a prefix is some 100 MB.
    case.addCleanup(shutil.rmtree, wine.prefix, ignore_errors=True)
    case.addCleanup(wine.close)
    return display, wine


def booted_template(folder):
    """A prefix booted once in folder, for the cases that copy it."""
    if not (folder / ".booted").exists():
        shutil.rmtree(folder, ignore_errors=True)
        Wine(folder).close()
        (folder / ".booted").touch()
    return folder / "prefix"


def check_tools(tools):
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        raise SystemExit(f"missing: {' '.join(missing)} (scripts/windows installs them)")
