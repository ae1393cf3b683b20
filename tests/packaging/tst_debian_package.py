#!/usr/bin/env python3
"""Builds the Debian package from a build tree, unpacks it and starts what it installed,
then installs it on this machine as a lab's administrator would, and purges it.

    tst_debian_package.py --build DIR --work DIR --settings-reader PROGRAM [--cpack CPACK]

The build tree must have the vantorel program built. Checks the package's
fields, that each file is where a freedesktop.org desktop looks for it
(program, menu entry, software-centre data, icon theme), that the entry and
the metainfo validate, and that the installed program runs headless and
creates its empty preference file. Every desktop entry and metainfo file the
package installs must validate with nothing to say, and the manual page must be
where man finds it, compressed as Debian wants, render without a warning and
list the options the program's --help gives. The program's web traffic goes to a
proxy on the loopback interface that answers nothing: it must ask there for
its page, and reaches no other host. A build left on the example address asks
nothing at all: its web engine must run and show the notice instead.

Then lintian must find neither error nor warning, and, as root, the package is installed for
real: the service's address is preseeded with debconf, pointing at a local
TLS service, and the package installed non-interactively; the address file
and the autostart entry are checked, the file must be one Qt reads without
error (PROGRAM prints what Qt makes of it), and the installed program, started
headless, must ask that service for its page, and `man vantorel` must show its
page. An administrator's edit of the
file, and the autostart entry taken away or put there by hand, must survive a
reinstall and a reconfiguration; an answer changed at a terminal must be
applied; a refused address must be said and left unwritten without a terminal
and asked again at one; a file with CRLF line ends must be read and changed as
Qt reads it; and a purge must take both files away. The machine is left as it was, also when a check
fails: the package is purged and its debconf answers forgotten. A lock keeps
two such runs on one machine from meeting.
"""

import argparse
import contextlib
import fcntl
import gzip
import http.server
import os
import pathlib
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

APP_ID = "org.vantorel.Vantorel"  # App's desktop file name
PROGRAM = "usr/bin/vantorel"
PAGE_MODULE = re.compile(r"usr/lib/(?:[^/]+/)?vantorel/vantorel-page\.so")
DESKTOP_ENTRY = f"usr/share/applications/{APP_ID}.desktop"
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
PNG_ICONS = {f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png": s for s in ICON_SIZES}
SVG_ICON = f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
MANUAL_PAGE = "usr/share/man/man1/vantorel.1.gz"
COPYRIGHT = "usr/share/doc/vantorel/copyright"
CHANGELOG = "usr/share/doc/vantorel/changelog.gz"
PREFERENCE_FILE = "vantorel preferences"

EXPECTED_FIELDS = {
    "Package": "vantorel",
    "Version": "1.0.0",
    "Section": "utils",
}
# Libraries the program links: only dpkg-shlibdeps puts them there, with versions;
# and debconf, which its maintainer scripts use.
EXPECTED_DEPENDENCIES = ("libc6", "libqt6core6", "libqt6widgets6", "libqt6webenginewidgets6", "debconf")

# What the maintainer scripts write, and remove on purge.
SETTINGS_FILE = pathlib.Path("/etc/xdg/Vantorel/Vantorel.conf")
AUTOSTART_ENTRY = pathlib.Path(f"/etc/xdg/autostart/{APP_ID}.desktop")
SERVICE_PATH = "/squelettes/intranet/reservations-plateformes-vantorel.php"
INSTALL_LOCK = "/run/lock/vantorel-debian-package-test.lock"

# How long the installed program must keep running after start.
RUN_SECONDS = 4
# The build's default address, where no service answers.
EXAMPLE_HOST = "reservations.example.org"
START_TIMEOUT_SECONDS = 30
# ctest's SKIP_RETURN_CODE for this test: the install needs root.
SKIPPED = 77


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
        return condition


def run(arguments, **options):
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, **options)
    return result.returncode, result.stdout.decode(errors="replace")


def must(arguments, **options):
    code, output = run(arguments, **options)
    if code != 0:
        sys.exit(f"failed ({code}): {' '.join(map(str, arguments))}\n{output}")
    return output


def build_package(build, work, cpack):
    out = work / "package"
    must([cpack, "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", out])
    packages = sorted(out.glob("*.deb"))
    if len(packages) != 1:
        sys.exit(f"expected one .deb in {out}, found {[p.name for p in packages]}")
    return packages[0]


def check_fields(deb, failures):
    fields = {}
    for line in must(["dpkg-deb", "--field", deb]).splitlines():
        match = re.match(r"([A-Za-z-]+): (.*)", line)
        if match:
            fields[match.group(1)] = match.group(2)
    for name, expected in EXPECTED_FIELDS.items():
        failures.check(fields.get(name) == expected, f"{name}: {fields.get(name)!r}, expected {expected!r}")
    architecture = must(["dpkg", "--print-architecture"]).strip()
    failures.check(fields.get("Architecture") == architecture,
                   f"Architecture: {fields.get('Architecture')!r}, expected {architecture!r}")
    failures.check("Vantorel" in fields.get("Maintainer", "") and "@" in fields.get("Maintainer", ""),
                   f"Maintainer: {fields.get('Maintainer')!r}")
    failures.check(bool(fields.get("Description", "").strip()), "no Description")
    depends = {}
    for item in fields.get("Depends", "").split(","):
        match = re.match(r"\s*([a-z0-9.+-]+)\s*(\(.*\))?", item)
        if match:
            depends[match.group(1)] = match.group(2)
    for package in EXPECTED_DEPENDENCIES:
        failures.check(depends.get(package), f"Depends lacks a versioned {package}: {fields.get('Depends')!r}")


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def desktop_entry(path):
    values = {}
    in_main_group = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            in_main_group = line == "[Desktop Entry]"
        elif in_main_group and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    return values


def check_files(root, failures):
    expected = [PROGRAM, DESKTOP_ENTRY, METAINFO, SVG_ICON, MANUAL_PAGE, COPYRIGHT, CHANGELOG, *PNG_ICONS]
    for relative in expected:
        failures.check((root / relative).is_file(), f"missing /{relative}")

    modules = []
    for path in sorted(p for p in root.rglob("*") if not p.is_dir()):
        relative = path.relative_to(root).as_posix()
        if PAGE_MODULE.fullmatch(relative):
            modules.append(relative)
            continue
        failures.check(relative.startswith(("usr/bin/", "usr/share/")),
                       f"/{relative} is outside /usr/bin and /usr/share")
    # The page module in the program's private library folder, and it alone
    # links the web engine.
    failures.check(len(modules) == 1, f"one page module expected in /usr/lib/…/vantorel, found {modules}")
    for module in modules:
        failures.check(any("libQt6WebEngineWidgets" in name for name in needed_libraries(root / module)),
                       f"/{module} does not link Qt WebEngine")
    if (root / PROGRAM).is_file():
        engine = [name for name in needed_libraries(root / PROGRAM) if "WebEngine" in name]
        failures.check(not engine, f"/{PROGRAM} links {engine}")

    program = root / PROGRAM
    if program.is_file():
        failures.check(os.access(program, os.X_OK), f"/{PROGRAM} is not executable")
        failures.check(program.read_bytes()[:4] == b"\x7fELF", f"/{PROGRAM} is not an ELF program")

    for relative, size in PNG_ICONS.items():
        if (root / relative).is_file():
            actual = png_size(root / relative)
            failures.check(actual == (size, size), f"/{relative} is {actual}, expected {size}x{size}")
    if (root / SVG_ICON).is_file():
        failures.check(ET.parse(root / SVG_ICON).getroot().tag == "{http://www.w3.org/2000/svg}svg",
                       f"/{SVG_ICON} is not SVG")

    if (root / DESKTOP_ENTRY).is_file():
        entry = desktop_entry(root / DESKTOP_ENTRY)
        program_name = entry.get("Exec", "").split(" ")[0]
        failures.check(f"usr/bin/{program_name}" == PROGRAM,
                       f"Exec={entry.get('Exec')!r} does not start /{PROGRAM}")
        failures.check(entry.get("Icon") == APP_ID, f"Icon={entry.get('Icon')!r}, expected {APP_ID!r}")
        failures.check(entry.get("Type") == "Application", f"Type={entry.get('Type')!r}")

    if (root / METAINFO).is_file():
        component = ET.parse(root / METAINFO).getroot()
        failures.check(component.findtext("id") == APP_ID, f"metainfo id {component.findtext('id')!r}")
        launchable = component.find("launchable[@type='desktop-id']")
        failures.check(launchable is not None and launchable.text == f"{APP_ID}.desktop",
                       "metainfo does not launch the installed desktop entry")
        failures.check(component.findtext("project_license") == "MIT",
                       f"metainfo project_license {component.findtext('project_license')!r}, expected MIT")

    check_licence(root, failures)


def needed_libraries(path):
    """The libraries an ELF file names as needed, as objdump reads them."""
    code, output = run(["objdump", "-p", str(path)])
    return [line.split()[1] for line in output.splitlines() if line.split()[:1] == ["NEEDED"]] if code == 0 else []


def check_validators(root, failures):
    """What a distribution runs on a package's desktop files, on each one the
    package installs: both tools must have nothing to say."""
    entries = sorted(root.rglob("*.desktop"))
    failures.check(entries, "the package installs no desktop entry")
    for entry in entries:
        code, output = run(["desktop-file-validate", entry])
        failures.check(code == 0 and not output.strip(),
                       f"desktop-file-validate /{entry.relative_to(root)}: {output.strip()}")
    metainfo = sorted((root / "usr/share/metainfo").glob("*.xml"))
    failures.check(metainfo, "the package installs no metainfo")
    for path in metainfo:
        code, output = run(["appstreamcli", "validate", "--no-net", "--no-color", path])
        # Errors, warnings and infos; the pedantic notes are only counted.
        issues = [line for line in output.splitlines() if re.match(r"[EWI]: ", line)]
        failures.check(code == 0 and not issues,
                       f"appstreamcli validate /{path.relative_to(root)}:\n{output}")


def option_spellings(text):
    """The options a help text or a manual page names: --service, -h..."""
    return set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", text))


def check_manual_page(root, failures):
    """vantorel(1): compressed as Debian wants (gzip -9n: no name, no time),
    rendered by man without a warning, found by the whatis index, and naming
    the options that the program's --help gives, no more, no fewer."""
    page = root / MANUAL_PAGE
    if not page.is_file():
        return
    header = page.read_bytes()[:10]
    failures.check(header[:3] == b"\x1f\x8b\x08" and header[3] & 0x08 == 0 and header[4:8] == b"\0\0\0\0",
                   f"/{MANUAL_PAGE} is not gzip'd without a name and a time (gzip -9n)")
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", "MANWIDTH": "80"}
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=environment)
    rendered = result.stdout.decode(errors="replace")
    warnings = result.stderr.decode(errors="replace").strip()
    failures.check(result.returncode == 0 and not warnings, f"man -l /{MANUAL_PAGE}: {warnings}")
    code, output = run(["lexgrog", page], env=environment)
    failures.check(code == 0 and '"vantorel - ' in output, f"lexgrog /{MANUAL_PAGE}: {output.strip()}")
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS"):
        failures.check(re.search(rf"^{section}$", rendered, re.M), f"/{MANUAL_PAGE} has no {section} section")
    if (root / PROGRAM).is_file():
        code, help_text = run([root / PROGRAM, "--help"], env=environment)
        options = re.search(r"^OPTIONS$(.*?)^\S", rendered, re.M | re.S)
        documented = option_spellings(options.group(1)) if options else set()
        # Only the option names at the start of each --help row, not those in its prose.
        offered = option_spellings("\n".join(line.split("  ")[1] for line in help_text.splitlines()
                                             if line.startswith("  -")))
        failures.check(code == 0 and offered and documented >= offered,
                       f"/{MANUAL_PAGE} lacks options of --help: {sorted(offered - documented)}")
        # Qt's -platform is named as one that is refused.
        unknown = documented - offered - {"-platform"}
        failures.check(not unknown, f"/{MANUAL_PAGE} names options --help does not: {sorted(unknown)}")


def check_manual_page_installed(failures):
    """Once installed, `man vantorel` finds the page."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", "MANWIDTH": "80"}
    code, output = run(["man", "-w", "vantorel"], env=environment)
    failures.check(code == 0 and output.strip() == f"/{MANUAL_PAGE}", f"man -w vantorel: {output.strip()}")
    code, output = run(["man", "-P", "cat", "vantorel"], env=environment)
    failures.check(code == 0 and re.search(r"^VANTOREL\(1\)", output, re.M)
                   and "vantorel - keep the next booking" in output,
                   f"man vantorel ({code}):\n{output[:2000]}")


def check_licence(root, failures):
    """The copyright file says, in Debian's machine-readable form, the licence
    that LICENSE grants (MIT, which Debian calls Expat), with its full text; the
    changelog is one gzip stream naming this version."""
    if (root / COPYRIGHT).is_file():
        text = (root / COPYRIGHT).read_text(encoding="utf-8")
        failures.check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
                       f"/{COPYRIGHT} is not in the machine-readable format")
        paragraphs = [p for p in re.split(r"\n\s*\n", text) if p.strip()]
        files_star = [p for p in paragraphs if re.search(r"^Files:\s*\*\s*$", p, re.M)]
        failures.check(len(files_star) == 1 and re.search(r"^License:\s*Expat\s*$", files_star[0], re.M),
                       f"/{COPYRIGHT}: the Files: * paragraph does not grant Expat (MIT)")
        failures.check("Permission is hereby granted, free of charge" in text
                       and "THE SOFTWARE IS PROVIDED \"AS IS\"" in text,
                       f"/{COPYRIGHT} lacks the licence's text")
    if (root / CHANGELOG).is_file():
        try:
            first = gzip.decompress((root / CHANGELOG).read_bytes()).decode("utf-8").splitlines()[0]
        except (OSError, UnicodeDecodeError, IndexError) as error:
            failures.check(False, f"/{CHANGELOG} is not a gzip'd text: {error}")
        else:
            failures.check(first.startswith(f"vantorel ({EXPECTED_FIELDS['Version']})"),
                           f"/{CHANGELOG} starts with {first!r}, not this version")


class LoopbackProxy:
    """Takes the web engine's connections and records their first line."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(0.2)
        self.port = self.server.getsockname()[1]
        self.requests = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.server.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(2)
                try:
                    self.requests.append(connection.recv(4096).split(b"\r\n", 1)[0].decode(errors="replace"))
                except OSError:
                    pass

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.server.close()


def configured_service_host(build):
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    match = re.search(r"^VANTOREL_SERVICE_URL:[A-Z]+=https://([^/:\s]+)", cache, re.MULTILINE)
    return match.group(1).lower() if match else None


def web_engine_runs(session):
    """Whether a QtWebEngineProcess runs in the program's session."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        name = text[text.find("(") + 1:text.rfind(")")]
        fields = text[text.rfind(")") + 2:].split()
        if name.startswith("QtWebEngineProc") and int(fields[3]) == session:
            return True
    return False


def end_session(process):
    """Ends the started program and, with it, the web engine's helper
    processes, which are in its session."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def check_program_starts(root, work, failures, service_host):
    home = work / "home"
    config = home / ".config"
    proxy = LoopbackProxy()
    environment = headless_environment(home)
    environment["QTWEBENGINE_CHROMIUM_FLAGS"] += f" --proxy-server=127.0.0.1:{proxy.port}"
    log_path = work / "program.log"
    preference = config / PREFERENCE_FILE

    def asked_for_page():
        return any(request.startswith("CONNECT ") for request in proxy.requests)

    unconfigured = service_host == EXAMPLE_HOST
    engine_ran = False

    with open(log_path, "wb") as log:
        process = subprocess.Popen([root / PROGRAM], env=environment, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        try:
            while time.monotonic() - started < START_TIMEOUT_SECONDS and process.poll() is None:
                engine_ran = engine_ran or web_engine_runs(process.pid)
                shown = engine_ran if unconfigured else asked_for_page()
                if preference.exists() and shown and time.monotonic() - started >= RUN_SECONDS:
                    break
                time.sleep(0.2)
            exit_code = process.poll()
        finally:
            end_session(process)
            proxy.stop()
    output = log_path.read_text(errors="replace")
    failures.check(exit_code is None, f"/{PROGRAM} ended by itself with {exit_code}:\n{output}")
    if failures.check(preference.is_file(), f"no {preference}:\n{output}"):
        failures.check(preference.stat().st_size == 0, f"{preference} is not empty")
    if unconfigured:
        failures.check(engine_ran, f"no web engine process ran:\n{output}")
        failures.check(not proxy.requests, f"a build on the example address asked {proxy.requests}")
    else:
        failures.check(asked_for_page(), f"the program asked for no page; proxy saw {proxy.requests}")


def check_control(deb, work, failures):
    """The debconf questions and the maintainer scripts that write their answers."""
    control = work / "control"
    must(["dpkg-deb", "--control", deb, control])
    for script in ("config", "postinst", "postrm"):
        path = control / script
        if failures.check(path.is_file(), f"no {script} in the package's control files"):
            failures.check(path.stat().st_mode & 0o777 == 0o755, f"{script} is not 0755")
            failures.check(path.read_text().startswith("#!/bin/sh\n"), f"{script} is not a /bin/sh script")
    templates = control / "templates"
    if not failures.check(templates.is_file(), "no templates in the package's control files"):
        return
    questions = {}
    for block in templates.read_text(encoding="utf-8").split("\n\n"):
        fields = dict(re.findall(r"^([A-Za-z0-9._-]+): (.*)$", block, re.MULTILINE))
        if "Template" in fields:
            questions[fields["Template"]] = fields
    service = questions.get("vantorel/service-url", {})
    autostart = questions.get("vantorel/autostart", {})
    failures.check(service.get("Type") == "string", f"vantorel/service-url: {service}")
    failures.check(autostart.get("Type") == "boolean" and autostart.get("Default") == "false",
                   f"vantorel/autostart: {autostart}")
    for name, fields in questions.items():
        failures.check("Description-fr.UTF-8" in fields, f"{name} has no French description")
    config = (control / "config").read_text() if (control / "config").is_file() else ""
    failures.check("db_input high vantorel/service-url" in config,
                   "config does not ask vantorel/service-url at priority high")


def check_lintian(deb, failures):
    code, output = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb])
    reported = [line for line in output.splitlines() if line.startswith(("E:", "W:"))]
    failures.check(code == 0 and not reported, f"lintian reports errors or warnings:\n{output}")


class LocalTlsService:
    """The reservation service's endpoint over TLS on 127.0.0.1, with the
    build's test certificate; records every request as "METHOD path"."""

    def __init__(self, certificates):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, body, content_type):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                requests.append(f"GET {self.path}")
                self.answer("<!DOCTYPE html><html><body>Prochaine réservation</body></html>".encode(),
                            "text/html; charset=utf-8")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                requests.append(f"POST {self.path} {self.rfile.read(length).decode(errors='replace')}")
                self.answer(b"<app><nom>Microscope</nom><id>1</id></app>", "text/xml; charset=utf-8")

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificates / "service.pem", certificates / "service.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.endpoint = f"https://127.0.0.1:{self.server.server_address[1]}{SERVICE_PATH}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def headless_environment(home):
    """A home of the test's own, headless; the system folders as installed."""
    config, runtime = home / ".config", home / "runtime"
    for folder in (config, runtime):
        folder.mkdir(parents=True, exist_ok=True)
    runtime.chmod(0o700)
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(config),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_RUNTIME_DIR": str(runtime),
        "QT_QPA_PLATFORM": "offscreen",
        "QTWEBENGINE_DISABLE_SANDBOX": "1",
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --disable-background-networking --disable-component-update",
        "LC_ALL": "C.UTF-8",
    }


def trust_test_authority(home, certificates):
    """The web engine trusts what the user's NSS database trusts: the test
    authority, in this home only."""
    database = home / ".pki" / "nssdb"
    database.mkdir(parents=True)
    must(["certutil", "-d", f"sql:{database}", "-N", "--empty-password"])
    must(["certutil", "-d", f"sql:{database}", "-A", "-n", "Vantorel test authority", "-t", "C,,",
          "-i", certificates / "ca.pem"])


def installed_program_asks(service, home, failures):
    """Starts /usr/bin/vantorel headless until it has asked for its page."""
    log_path = home.parent / "installed-program.log"
    page = f"GET {SERVICE_PATH}?vantorel=0"
    with open(log_path, "wb") as log:
        process = subprocess.Popen(["/usr/bin/vantorel"], env=headless_environment(home), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        try:
            while (time.monotonic() - started < START_TIMEOUT_SECONDS and process.poll() is None
                   and page not in service.requests):
                time.sleep(0.2)
        finally:
            end_session(process)
    failures.check(page in service.requests,
                   f"the installed program did not ask {service.endpoint} for its page; it asked "
                   f"{service.requests}:\n{log_path.read_text(errors='replace')}")


def service_url_in(path):
    """ServiceUrl as Vantorel reads it (outside any section or in [General])."""
    section, value = "", None
    for line in path.read_text(encoding="utf-8").splitlines():
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped.replace(" ", "")
        elif section in ("", "[General]") and re.match(r"ServiceUrl\s*=", stripped):
            value = stripped.split("=", 1)[1].strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = re.sub(r"\\(.)", r"\1", value[1:-1])
    return value


def service_url_sections(path):
    """The section of every ServiceUrl line in the file, whatever its line ends."""
    section, sections = "", []
    for line in path.read_bytes().decode("utf-8").splitlines():
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped.replace(" ", "")
        elif re.match(r"ServiceUrl\s*=", stripped):
            sections.append(section)
    return sections


def check_qt_reads(reader, expected, failures):
    """Qt reads the system-wide setting as Vantorel does, without a format
    error (status 0), and finds the expected address there."""
    code, output = run([reader], env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"})
    failures.check(code == 0 and output == f"status 0\n{expected}\n",
                   f"Qt reads {SETTINGS_FILE} as {output!r}, expected status 0 and {expected!r}: "
                   f"{SETTINGS_FILE.read_bytes() if SETTINGS_FILE.is_file() else 'no file'!r}")


def preseed(answers):
    text = "".join(f"vantorel {question} {kind} {value}\n" for question, kind, value in answers)
    result = subprocess.run(["debconf-set-selections"], input=text.encode(), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise RuntimeError(f"debconf-set-selections: {result.stdout.decode(errors='replace')}")


def apt_environment():
    return dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def package_state():
    code, output = run(["dpkg-query", "-W", "-f=${db:Status-Status}", "vantorel"])
    return output.strip() if code == 0 else "not-installed"


def debconf_answers():
    return run(["debconf-show", "vantorel"])[1].strip()


@contextlib.contextmanager
def installed_for_the_test(failures):
    """The machine as the test found it, whatever happens in between."""
    with open(INSTALL_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        leftovers = [str(p) for p in (SETTINGS_FILE, AUTOSTART_ENTRY) if p.exists()]
        if package_state() != "not-installed" or leftovers or debconf_answers():
            failures.check(False, f"vantorel is already on this machine ({package_state()}, {leftovers}, "
                                  f"debconf: {debconf_answers()!r}): not touching it")
            yield False
            return
        try:
            yield True
        finally:
            if package_state() != "not-installed":
                run(["dpkg", "--purge", "vantorel"])
            subprocess.run(["debconf-communicate", "vantorel"], input=b"PURGE\n",
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for path in (SETTINGS_FILE, AUTOSTART_ENTRY):
                path.unlink(missing_ok=True)
            with contextlib.suppress(OSError):
                SETTINGS_FILE.parent.rmdir()


def check_installation(deb, build, work, reader, failures):
    """Preseed, install, run, edit, reinstall, reconfigure, refuse, purge."""
    certificates = build / "tests" / "certificates"
    home = work / "installed-home"
    trust_test_authority(home, certificates)
    service = LocalTlsService(certificates)
    other_service = LocalTlsService(certificates)
    install = ["apt-get", "install", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"]
    reconfigure = ["dpkg-reconfigure", "-f", "noninteractive", "vantorel"]
    try:
        with installed_for_the_test(failures) as ready:
            if not ready:
                return
            # A fleet's install: everything answered beforehand, nothing asked.
            preseed([("vantorel/service-url", "string", service.endpoint), ("vantorel/autostart", "boolean", "true")])
            code, output = run(install + [str(deb)], env=apt_environment())
            if not failures.check(code == 0, f"apt-get install failed ({code}):\n{output}"):
                return
            failures.check("refusée" not in output, f"the preseeded address was refused:\n{output}")
            if failures.check(SETTINGS_FILE.is_file(), f"no {SETTINGS_FILE}:\n{output}"):
                failures.check(service_url_in(SETTINGS_FILE) == service.endpoint,
                               f"{SETTINGS_FILE}:\n{SETTINGS_FILE.read_text()}")
                failures.check(SETTINGS_FILE.stat().st_mode & 0o777 == 0o644, f"{SETTINGS_FILE} is not 0644")
                check_qt_reads(reader, service.endpoint, failures)
            if failures.check(AUTOSTART_ENTRY.is_file(), f"no {AUTOSTART_ENTRY}"):
                code, output = run(["desktop-file-validate", AUTOSTART_ENTRY])
                failures.check(code == 0 and not output.strip(), f"desktop-file-validate: {output.strip()}")
                entry = desktop_entry(AUTOSTART_ENTRY)
                failures.check(entry.get("Exec") == "vantorel" and entry.get("TryExec") == "vantorel",
                               f"{AUTOSTART_ENTRY}: {entry}")
            installed_program_asks(service, home, failures)
            check_manual_page_installed(failures)

            # An administrator's own edit of the file survives an upgrade.
            edited = (SETTINGS_FILE.read_text(encoding="utf-8").replace(SERVICE_PATH, "/autre/chemin.php")
                      + "# Changé à la main\n")
            SETTINGS_FILE.write_text(edited, encoding="utf-8")
            code, output = run(install + ["--reinstall", str(deb)], env=apt_environment())
            failures.check(code == 0, f"apt-get install --reinstall failed ({code}):\n{output}")
            failures.check(SETTINGS_FILE.is_file() and SETTINGS_FILE.read_text(encoding="utf-8") == edited,
                           f"the edited {SETTINGS_FILE} was not kept:\n"
                           f"{SETTINGS_FILE.read_text() if SETTINGS_FILE.is_file() else 'gone'}")
            failures.check(AUTOSTART_ENTRY.is_file(), f"{AUTOSTART_ENTRY} went with the reinstall")

            # The autostart entry on disk is the answer on an upgrade, whoever
            # put it there or took it away: an entry taken away stays away...
            AUTOSTART_ENTRY.unlink()
            code, output = run(install + ["--reinstall", str(deb)], env=apt_environment())
            failures.check(code == 0, f"apt-get install --reinstall failed ({code}):\n{output}")
            failures.check(not AUTOSTART_ENTRY.exists(), f"{AUTOSTART_ENTRY}, taken away, came back with the reinstall")
            # ...and one put there by hand stays, as written, whatever debconf held.
            preseed([("vantorel/autostart", "boolean", "false")])
            by_hand = "[Desktop Entry]\nType=Application\nName=Vantorel\nExec=vantorel\n"
            AUTOSTART_ENTRY.write_text(by_hand, encoding="utf-8")
            code, output = run(install + ["--reinstall", str(deb)], env=apt_environment())
            failures.check(code == 0, f"apt-get install --reinstall failed ({code}):\n{output}")
            failures.check(AUTOSTART_ENTRY.is_file() and AUTOSTART_ENTRY.read_text(encoding="utf-8") == by_hand,
                           f"{AUTOSTART_ENTRY}, put there by hand, did not survive the reinstall")

            # No autostart any more, answered at a terminal: applied, to the
            # administrator's own entry too, and the address file left as it is.
            # (In the C locale: the machine may have no French one for debconf.)
            terminal = dict(apt_environment(), DEBIAN_FRONTEND="teletype")
            edited_url = service.endpoint.replace(SERVICE_PATH, "/autre/chemin.php")
            result = subprocess.run(["dpkg-reconfigure", "vantorel"], input=f"{edited_url}\nn\n".encode(),
                                    env=terminal, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = result.stdout.decode(errors="replace")
            failures.check(result.returncode == 0, f"dpkg-reconfigure at a terminal failed:\n{output}")
            failures.check(not AUTOSTART_ENTRY.exists(), f"{AUTOSTART_ENTRY} is still there:\n{output}")
            failures.check(SETTINGS_FILE.is_file() and SETTINGS_FILE.read_text(encoding="utf-8") == edited,
                           f"{SETTINGS_FILE} changed with the autostart")

            # A refused answer, with no one to ask again: said, and not written.
            # A preseeded autostart does not overrule the absent entry either.
            SETTINGS_FILE.unlink()
            preseed([("vantorel/service-url", "string", "http://127.0.0.1/x.php"),
                     ("vantorel/autostart", "boolean", "true")])
            code, output = run(reconfigure, env=apt_environment())
            failures.check(code == 0, f"dpkg-reconfigure failed ({code}):\n{output}")
            failures.check("adresse du service refusée (vantorel/service-url" in output
                           and "elle doit commencer par https://" in output,
                           f"the refused address was not said:\n{output}")
            failures.check(not SETTINGS_FILE.exists(),
                           f"a refused address was written:\n{SETTINGS_FILE.read_text() if SETTINGS_FILE.exists() else ''}")
            failures.check(not AUTOSTART_ENTRY.exists(), f"{AUTOSTART_ENTRY}, taken away, came back on reconfiguring")

            # Asked at a terminal: a refused answer is asked again.
            answers = f"http://127.0.0.1/x.php\n{service.endpoint}\ny\n"
            result = subprocess.run(["dpkg-reconfigure", "vantorel"], input=answers.encode(), env=terminal,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = result.stdout.decode(errors="replace")
            failures.check(result.returncode == 0, f"dpkg-reconfigure at a terminal failed:\n{output}")
            said = " ".join(output.split())  # the frontend wraps its lines
            failures.check(said.count("Reservation service address:") == 2
                           and "cannot be used: elle doit commencer par https://" in said,
                           f"the refused answer was not asked again:\n{output}")
            failures.check(SETTINGS_FILE.is_file() and service_url_in(SETTINGS_FILE) == service.endpoint,
                           f"the second answer was not written:\n{output}")
            failures.check(AUTOSTART_ENTRY.is_file(), f"no {AUTOSTART_ENTRY} after answering yes:\n{output}")

            # A file with CRLF line ends (edited on Windows), as Qt reads it: its
            # address is the one asked about, and a new answer replaces it in
            # [General] rather than being added as a second one Qt does not use.
            SETTINGS_FILE.write_bytes(f"; Réglé à la main\r\n[General]\r\nServiceUrl={service.endpoint}\r\n"
                                      .encode("utf-8"))
            code, output = run(reconfigure, env=apt_environment())
            failures.check(code == 0, f"dpkg-reconfigure failed ({code}):\n{output}")
            failures.check(f"vantorel/service-url: {service.endpoint}" in debconf_answers(),
                           f"the CRLF file's address is not the one asked about: {debconf_answers()!r}")
            result = subprocess.run(["dpkg-reconfigure", "vantorel"], input=f"{other_service.endpoint}\ny\n".encode(),
                                    env=terminal, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = result.stdout.decode(errors="replace")
            failures.check(result.returncode == 0, f"dpkg-reconfigure at a terminal failed:\n{output}")
            failures.check(service_url_sections(SETTINGS_FILE) == ["[General]"]
                           and service_url_in(SETTINGS_FILE) == other_service.endpoint,
                           f"the new answer is not the one ServiceUrl in [General]: {SETTINGS_FILE.read_bytes()!r}")
            check_qt_reads(reader, other_service.endpoint, failures)
            installed_program_asks(other_service, home, failures)

            code, output = run(["dpkg", "--purge", "vantorel"])
            failures.check(code == 0, f"dpkg --purge failed ({code}):\n{output}")
            for path in (SETTINGS_FILE, SETTINGS_FILE.parent, AUTOSTART_ENTRY):
                failures.check(not path.exists(), f"{path} is still there after the purge")
            failures.check(not debconf_answers(), f"debconf still has {debconf_answers()!r}")
    finally:
        service.stop()
        other_service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--settings-reader", type=pathlib.Path, required=True)
    arguments = parser.parse_args()
    build, work = arguments.build.resolve(), arguments.work.resolve()

    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli",
                                 "lintian", "certutil", "debconf-set-selections", "man", "lexgrog")
               if shutil.which(tool) is None]
    if missing:
        sys.exit(f"missing tools: {', '.join(missing)} (scripts/install-deps installs them)")

    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)

    deb = build_package(build, work, arguments.cpack)
    root = work / "root"
    must(["dpkg-deb", "--extract", deb, root])

    failures = Failures()
    check_fields(deb, failures)
    check_files(root, failures)
    check_validators(root, failures)
    check_manual_page(root, failures)
    if (root / PROGRAM).is_file():
        check_program_starts(root, work, failures, configured_service_host(build))
    check_control(deb, work, failures)
    check_lintian(deb, failures)
    installed = os.geteuid() == 0
    if installed:
        check_installation(deb, build, work, arguments.settings_reader.resolve(), failures)

    if failures.messages:
        print(f"{deb.name}: {len(failures.messages)} problem(s)")
        for message in failures.messages:
            print(f"  {message}")
        return 1
    if not installed:
        print(f"{deb.name}: fields, files and the unpacked program as expected; "
              "not installed: that takes root (SKIP)")
        return SKIPPED
    print(f"{deb.name}: fields, files, the unpacked program, and the installed package as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
