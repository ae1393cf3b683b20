"""What the Wayland and screen-reader tests share: waiting, children that end
with the test, a reservation service over TLS on 127.0.0.1, and a test home
whose web engine trusts the build's test authority."""

import argparse
import ctypes
import http.server
import os
import pathlib
import select
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time

SERVICE_PATH = "/vantorel.php"
HEADING = "Microscope confocal"
BOOKING_LINE = "Prochaine réservation : Camille Martin, 14 h 30"

PR_SET_PDEATHSIG = 1


def die_with_us():
    # Ends the child if the script is killed (a ctest timeout) before it can.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def poll(what, check, deadline=10.0, interval=0.1):
    end = time.monotonic() + deadline
    while True:
        last = check()
        if last:
            return last
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {deadline} s")
        time.sleep(interval)


def xvfb_display(read_end, deadline):
    """The display Xvfb -displayfd writes to read_end once it takes
    connections, as ":N"; None if it wrote none within deadline seconds.
    Closes read_end."""
    number = b""
    end = time.monotonic() + deadline
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                break
            number += chunk
    finally:
        os.close(read_end)
    return f":{int(number)}" if number.strip() else None


def group_alive(group):
    """Whether a process of the group still runs; zombies that nobody reaps
    (a container's first process may not) do not count."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[2] == str(group) and fields[0] != "Z":
            return True
    return False


class Processes:
    """Children with their logs in one folder; ended last started first."""

    def __init__(self, work):
        self.work = pathlib.Path(work)
        self.started = []

    def start(self, name, arguments, env, group=False, **options):
        """group: the child and all it starts in a process group of their
        own, ended together (dbus-run-session leaves its child running)."""
        path = self.work / f"{name}-{len(self.started)}.log"
        with open(path, "wb") as log:
            process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, env=env, preexec_fn=die_with_us,
                                       start_new_session=group, **options)
        process.log_path = path
        process.group = group
        self.started.append((name, process))
        return process

    @staticmethod
    def stop(process, wait=5.0):
        def signal_all(number):
            if process.group:
                try:
                    os.killpg(process.pid, number)
                except ProcessLookupError:
                    pass
            elif process.poll() is None:
                process.send_signal(number)
        if process.poll() is None or process.group:
            signal_all(signal.SIGTERM)
            try:
                process.wait(wait)
            except subprocess.TimeoutExpired:
                signal_all(signal.SIGKILL)
                process.wait()
            if process.group:
                # What the leader started may outlive it by a moment.
                end = time.monotonic() + wait
                while time.monotonic() < end:
                    if not group_alive(process.pid):
                        break
                    time.sleep(0.05)
                else:
                    signal_all(signal.SIGKILL)

    def close(self):
        for _, process in reversed(self.started):
            self.stop(process)

    def logs(self, tail=3000):
        return "\n".join(f"--- {name} ---\n{process.log_path.read_text(errors='replace')[-tail:]}"
                         for name, process in self.started)


def log_of(process):
    return process.log_path.read_text(errors="replace")


class LocalTlsService:
    """The reservation service over TLS on 127.0.0.1 with the build's test
    certificate (or the one named, from the same folder): a page with a
    heading and a booking line, a one-app list.

    script: what the next page requests get instead, in order: a status
    (its own short page with it) or "drop" (the connection closed without
    a byte). sign_in: (user, password) that every page request must carry
    from then on, as Basic; without them it gets a 401."""

    def __init__(self, certificates, name="service"):
        requests = self.requests = []
        self.authorizations = []
        self.script = []
        self.sign_in = None
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, body, content_type):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def refuse(self, status, body, headers=()):
                body = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                requests.append(f"GET {self.path}")
                given = self.headers.get("Authorization", "")
                service.authorizations.append(given)
                if service.sign_in:
                    import base64
                    expected = "Basic " + base64.b64encode(":".join(service.sign_in).encode()).decode()
                    if given != expected:
                        self.refuse(401, "<h1 id=\"refused\">Identification requise</h1>",
                                    [("WWW-Authenticate", 'Basic realm="Reservations"')])
                        return
                if service.script:
                    step = service.script.pop(0)
                    if step == "drop":
                        self.close_connection = True
                        return
                    self.refuse(step, f"<p>Passerelle en panne ({step})</p>")
                    return
                self.answer(("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
                             "<title>Prochaine réservation</title></head><body>"
                             f"<h1>{HEADING}</h1><p>{BOOKING_LINE}</p></body></html>").encode(),
                            "text/html; charset=utf-8")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                requests.append(f"POST {self.path} {self.rfile.read(length).decode(errors='replace')}")
                self.answer("<app><nom>Microscope confocal</nom><id>1</id></app>".encode(),
                            "text/xml; charset=utf-8")

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if name != "service":
            # The certificates a client refuses: OpenSSL at its usual level
            # would not even present some of them (a SHA-1 signature).
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.load_cert_chain(pathlib.Path(certificates) / f"{name}.pem",
                                pathlib.Path(certificates) / f"{name}.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.endpoint = f"https://127.0.0.1:{self.server.server_address[1]}{SERVICE_PATH}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def dead_endpoint():
    """An address on 127.0.0.1 where nothing listens (a port just freed)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"https://127.0.0.1:{port}{SERVICE_PATH}"


def test_home(folder, certificates):
    """A home of the case's own whose web engine trusts the test authority
    (the user's NSS database); its XDG folders inside it."""
    home = pathlib.Path(folder)
    database = home / ".pki" / "nssdb"
    database.mkdir(parents=True)
    for arguments in (["certutil", "-d", f"sql:{database}", "-N", "--empty-password"],
                      ["certutil", "-d", f"sql:{database}", "-A", "-n", "Vantorel test authority",
                       "-t", "C,,", "-i", str(pathlib.Path(certificates) / "ca.pem")]):
        subprocess.run(arguments, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    return {
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_RUNTIME_DIR": str(runtime),
    }


def parse_arguments(tools):
    """The test's own arguments (--vantorel, --certificates, --work) and the
    rest, for unittest; ends the run when one of the tools is missing."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantorel", required=True)
    parser.add_argument("--certificates", required=True)
    parser.add_argument("--work", required=True)
    arguments, rest = parser.parse_known_args()
    work = pathlib.Path(arguments.work)
    work.mkdir(parents=True, exist_ok=True)
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps installs it")
    return arguments.vantorel, pathlib.Path(arguments.certificates), work, rest
