#!/usr/bin/env python3
"""Builds the Debian package from a build tree, unpacks it and starts what it installed.

    tst_debian_package.py --build DIR --work DIR [--cpack CPACK]

The build tree must have the vantorel program built. Checks the package's
fields, that each file is where a freedesktop.org desktop looks for it
(program, menu entry, software-centre data, icon theme), that the entry and
the metainfo validate, and that the installed program runs headless and
creates its empty preference file. The program's web traffic goes to a
proxy on the loopback interface that answers nothing: it must ask there for
its page, and reaches no other host. A build left on the example address asks
nothing at all: its web engine must run and show the notice instead.
"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

APP_ID = "org.vantorel.Vantorel"  # App's desktop file name
PROGRAM = "usr/bin/vantorel"
DESKTOP_ENTRY = f"usr/share/applications/{APP_ID}.desktop"
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
PNG_ICONS = {f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png": s for s in ICON_SIZES}
SVG_ICON = f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
PREFERENCE_FILE = "vantorel preferences"

EXPECTED_FIELDS = {
    "Package": "vantorel",
    "Version": "1.0.0",
    "Section": "utils",
}
# Libraries the program links: only dpkg-shlibdeps puts them there, with versions.
EXPECTED_DEPENDENCIES = ("libc6", "libqt6core6", "libqt6widgets6", "libqt6webenginewidgets6")

# How long the installed program must keep running after start.
RUN_SECONDS = 4
# The build's default address, where no service answers.
EXAMPLE_HOST = "reservations.example.org"
START_TIMEOUT_SECONDS = 30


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
    expected = [PROGRAM, DESKTOP_ENTRY, METAINFO, SVG_ICON, *PNG_ICONS]
    for relative in expected:
        failures.check((root / relative).is_file(), f"missing /{relative}")

    for path in sorted(p for p in root.rglob("*") if not p.is_dir()):
        relative = path.relative_to(root).as_posix()
        failures.check(relative.startswith(("usr/bin/", "usr/share/")),
                       f"/{relative} is outside /usr/bin and /usr/share")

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
        code, output = run(["desktop-file-validate", root / DESKTOP_ENTRY])
        failures.check(code == 0 and not output.strip(), f"desktop-file-validate: {output.strip()}")
        entry = desktop_entry(root / DESKTOP_ENTRY)
        program_name = entry.get("Exec", "").split(" ")[0]
        failures.check(f"usr/bin/{program_name}" == PROGRAM,
                       f"Exec={entry.get('Exec')!r} does not start /{PROGRAM}")
        failures.check(entry.get("Icon") == APP_ID, f"Icon={entry.get('Icon')!r}, expected {APP_ID!r}")
        failures.check(entry.get("Type") == "Application", f"Type={entry.get('Type')!r}")

    if (root / METAINFO).is_file():
        code, output = run(["appstreamcli", "validate", "--no-net", "--no-color", root / METAINFO])
        failures.check(code == 0, f"appstreamcli validate:\n{output}")
        component = ET.parse(root / METAINFO).getroot()
        failures.check(component.findtext("id") == APP_ID, f"metainfo id {component.findtext('id')!r}")
        launchable = component.find("launchable[@type='desktop-id']")
        failures.check(launchable is not None and launchable.text == f"{APP_ID}.desktop",
                       "metainfo does not launch the installed desktop entry")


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


def check_program_starts(root, work, failures, service_host):
    home = work / "home"
    config = home / ".config"
    runtime = home / "runtime"
    for folder in (config, runtime):
        folder.mkdir(parents=True)
    runtime.chmod(0o700)
    proxy = LoopbackProxy()
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(config),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_RUNTIME_DIR": str(runtime),
        "QT_QPA_PLATFORM": "offscreen",
        "QTWEBENGINE_DISABLE_SANDBOX": "1",
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --disable-background-networking "
                                      f"--disable-component-update --proxy-server=127.0.0.1:{proxy.port}",
        "LC_ALL": "C.UTF-8",
    }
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
            # The web engine's helper processes are in the program's session.
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--cpack", default="cpack")
    arguments = parser.parse_args()
    build, work = arguments.build.resolve(), arguments.work.resolve()

    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli")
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
    if (root / PROGRAM).is_file():
        check_program_starts(root, work, failures, configured_service_host(build))

    if failures.messages:
        print(f"{deb.name}: {len(failures.messages)} problem(s)")
        for message in failures.messages:
            print(f"  {message}")
        return 1
    print(f"{deb.name}: fields, files and the installed program as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
