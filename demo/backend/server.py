#!/usr/bin/env python3
"""Demo operator backend on loopback: mod list, server list, public-IP page, account service,
update files and game-server probes, with switchable misbehaviour for tests.

    python3 demo/backend/server.py [--port 8080] [--probe-base 7000] [--data DIR]
                                   [--updates DIR] [--cocospc] [--log FILE]
                                   [--fault PATH=KIND,...]

Prints "ready http://127.0.0.1:PORT ..." once every listener is up; stops on SIGTERM/SIGINT.
"""

import argparse
import ipaddress
import json
import os
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import accounts  # noqa: E402
import documents  # noqa: E402
import faults as faults_mod  # noqa: E402
import probe as probe_mod  # noqa: E402

MODLIST_PATHS = ("/modlist.json", "/backup1/modlist.json", "/backup2/modlist.json")
IP_PAGE_PATH = "/static/customercare/yourIP.asp"
CONTROL_BODY_CAP = 64 * 1024
CHUNK = 256 * 1024

# Server roles in the server list and which listeners they need: a probe answering the
# challenge, or a bound port that refuses every connection.
ROLES = ("probe", "proxy", "maintenance", "whitelist", "down")


class Log:
    def __init__(self, path=None):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, text):
        line = time.strftime("%H:%M:%S ") + text
        with self._lock:
            print(line, flush=True)
            if self._file:
                self._file.write(line + "\n")
                self._file.flush()

    def close(self):
        if self._file:
            self._file.close()


class Body:
    """An answer body that is written in pieces: bytes in memory or a byte range of a file."""

    def __init__(self, data=None, path=None, size=None):
        self.data = data
        self.path = path
        self.size = len(data) if data is not None else size

    def chunks(self, start, count, damage_at=None):
        if self.data is not None:
            end = start + count
            pieces = (self.data[i:min(i + CHUNK, end)] for i in range(start, end, CHUNK))
        else:
            pieces = self._file_chunks(start, count)
        pos = start
        for piece in pieces:
            if damage_at is not None and pos <= damage_at < pos + len(piece):
                piece = bytearray(piece)
                piece[damage_at - pos] ^= 0xFF
                piece = bytes(piece)
            pos += len(piece)
            yield piece

    def _file_chunks(self, start, count):
        with open(self.path, "rb") as f:
            f.seek(start)
            while count > 0:
                piece = f.read(min(CHUNK, count))
                if not piece:
                    return
                count -= len(piece)
                yield piece


def parse_range(value, size):
    """(start, end) inclusive for a single byte range, "unsatisfiable", or None to ignore it
    (absent, malformed or several ranges: the whole body is then sent with 200)."""
    if not value or not value.startswith("bytes=") or "," in value:
        return None
    first, sep, last = value[6:].strip().partition("-")
    if not sep:
        return None
    try:
        if first == "":
            suffix = int(last)
            if suffix <= 0:
                return "unsatisfiable" if suffix == 0 else None
            return (max(0, size - suffix), size - 1) if size else "unsatisfiable"
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start < 0:
        return None
    if start >= size:
        return "unsatisfiable"
    if end < start:
        return None
    return start, min(end, size - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DemoBackend/1.0"

    # Quiet the default stderr access log; every request gets one line of our own.
    def log_message(self, fmt, *args):
        pass

    def log_request(self, code="-", size="-"):
        self._status = code

    @property
    def backend(self):
        return self.server.backend

    def do_GET(self):
        self._dispatch(head=False)

    def do_HEAD(self):
        self._dispatch(head=True)

    def do_POST(self):
        self._dispatch(head=False)

    def _dispatch(self, head):
        self._status = "-"
        self._sent = 0
        self._note = ""
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        try:
            if path.startswith("/_test/") and self.backend.test_api:
                self._control(path, url.query)
            else:
                self._serve(path, head)
        except (BrokenPipeError, ConnectionResetError):
            self._note = (self._note + " client went away").strip()
            self.close_connection = True
        finally:
            self.backend.log(f"{self.client_address[0]} {self.command} {self.path} {self._status} "
                             f"{self._sent}{' ' + self._note if self._note else ''}")

    # --- answers -----------------------------------------------------------------------------

    def _read_body(self, cap):
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            return None
        length = int(length)
        if length > cap:
            self.close_connection = True
            return None
        return self.rfile.read(length)

    def _send(self, status, body, ctype, extra=(), head=False, declared=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if declared is None else declared))
        for name, value in extra:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if not head:
            self.wfile.write(body)
            self._sent += len(body)

    def _json(self, status, obj, head=False):
        body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self._send(status, body, "application/json; charset=utf-8", head=head)

    def _abort(self, reset):
        """Ends the connection with no answer; with `reset` by a TCP reset instead of a close."""
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()
        self._status = "reset" if reset else "closed"

    # --- the operator's documents and files ----------------------------------------------------

    def _document(self, path):
        """(body, content type) for a path this backend answers itself, or None."""
        b = self.backend
        if path in MODLIST_PATHS:
            doc = documents.mod_list(b.base_url, b.cocospc)
            return json.dumps(doc, ensure_ascii=False), "application/json; charset=utf-8"
        if path == "/serverlist.json":
            doc = documents.server_list(b.base_url, b.server_ports(), b.whitelist)
            return json.dumps(doc, ensure_ascii=False), "application/json; charset=utf-8"
        if path == IP_PAGE_PATH:
            return documents.ip_page(self.client_address[0]), "text/html; charset=utf-8"
        return None

    def _static(self, path):
        root = self.backend.updates
        if not root:
            return None
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not (full == root or full.startswith(root + os.sep)) or not os.path.isfile(full):
            return None
        return full

    def _serve(self, path, head):
        fault = self.backend.faults.take(path)
        kind = fault["fault"] if fault else None
        if kind:
            self._note = "fault " + kind
        if kind == "delay":
            self.backend.faults.release.wait(fault["seconds"])
        elif kind == "status":
            self.close_connection = True
            return self._send(int(fault["status"]), b"demo fault: error status\n", "text/plain", head=head)
        elif kind == "notfound":
            return self._send(404, b"not found\n", "text/plain", head=head)
        elif kind in ("close", "reset"):
            return self._abort(reset=kind == "reset")
        elif kind == "redirect_loop":
            hop = int(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("hop", ["0"])[0]) + 1
            return self._send(302, b"", "text/plain",
                              [("Location", f"{urllib.parse.quote(path)}?hop={hop}")], head=head)

        if self.command == "POST":
            if path in accounts.FIELDS:
                return self._account(path)
            return self._send(405, b"method not allowed\n", "text/plain", [("Allow", "GET, HEAD")])

        doc = self._document(path)
        if doc is not None:
            text, ctype = doc
            body = Body(text.encode("utf-8"))
        else:
            full = self._static(path)
            if full is None:
                return self._send(404, b"not found\n", "text/plain", head=head)
            body = Body(path=full, size=os.path.getsize(full))
            ctype = "application/octet-stream"
            if full.endswith(".json"):
                ctype = "application/json"
            elif full.endswith(".txt"):
                ctype = "text/plain; charset=utf-8"

        if kind == "nonjson":
            body, ctype = Body(b"<html><body>this is not JSON</body></html>"), "text/html"
        elif kind == "oversized":
            padded = max(int(fault["bytes"]), body.size)
            return self._send_padded(body, padded, ctype, head)
        self._send_body(body, ctype, head, fault)

    def _send_padded(self, body, total, ctype, head):
        # The document stays valid JSON: the padding is trailing white space.
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(total))
        self.end_headers()
        if head:
            return
        for piece in body.chunks(0, body.size):
            self.wfile.write(piece)
            self._sent += len(piece)
        blanks = b" " * CHUNK
        left = total - body.size
        while left > 0:
            piece = blanks[:min(CHUNK, left)]
            self.wfile.write(piece)
            self._sent += len(piece)
            left -= len(piece)

    def _send_body(self, body, ctype, head, fault):
        kind = fault["fault"] if fault else None
        size = body.size
        status, start, count = 200, 0, size
        extra = [("Accept-Ranges", "bytes")]
        wanted = None if kind == "ignore_ranges" else parse_range(self.headers.get("Range"), size)
        if wanted == "unsatisfiable":
            return self._send(416, b"", "text/plain", [("Content-Range", f"bytes */{size}")], head=head)
        if wanted:
            status, start, count = 206, wanted[0], wanted[1] - wanted[0] + 1
            extra.append(("Content-Range", f"bytes {wanted[0]}-{wanted[1]}/{size}"))

        declared = count
        send = count
        if kind == "short":
            send = count // 2
            self.close_connection = True
        elif kind == "lie_length":
            declared = count // 2 if fault["length"] is None else int(fault["length"])
            self.close_connection = True
        elif kind == "stall":
            send = int(count * min(max(float(fault["after"]), 0.0), 1.0))
            self.close_connection = True

        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(declared))
        for name, value in extra:
            self.send_header(name, value)
        if kind == "huge_headers":
            filler = "x" * 1000
            for i in range(int(fault["bytes"]) // (len(filler) + 16) + 1):
                self.send_header(f"X-Filler-{i:05d}", filler)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if head:
            return
        damage_at = size // 2 if kind == "damaged" and size else None
        if kind == "throttle":
            return self._send_throttled(body, start, send, max(float(fault["rate"]), 1.0))
        for piece in body.chunks(start, send, damage_at):
            self.wfile.write(piece)
            self._sent += len(piece)
        if kind == "stall":
            self.wfile.flush()
            self.backend.faults.release.wait(fault["seconds"])

    def _send_throttled(self, body, start, count, rate):
        # Small pieces on a schedule, so a client's progress and speed move steadily; a reset
        # releases the rest at once.
        piece_size = max(1, min(CHUNK, int(rate / 20)))
        began = time.monotonic()
        for chunk in body.chunks(start, count):
            for at in range(0, len(chunk), piece_size):
                piece = chunk[at:at + piece_size]
                self.wfile.write(piece)
                self.wfile.flush()
                self._sent += len(piece)
                wait = began + self._sent / rate - time.monotonic()
                if wait > 0 and self.backend.faults.release.wait(wait):
                    rate = float("inf")

    def _account(self, path):
        body = self._read_body(accounts.MAX_BODY)
        if body is None:
            self.close_connection = True
            self._note = "sign refused: body missing or too large"
            return self._json(413, {"code": 413, "msg": "请求过大"})
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype != "application/json":
            self._note = "sign refused: content type is not application/json"
            return self._json(415, {"code": 415, "msg": "请求必须是JSON"})
        status, answer, note = self.backend.accounts.handle(path, body, self.headers)
        self._note = note
        self._json(status, answer)

    # --- test control ------------------------------------------------------------------------

    def _control(self, path, query):
        b = self.backend
        if self.command == "GET":
            if path == "/_test/sms":
                phone = urllib.parse.parse_qs(query).get("phone", [""])[0]
                code = b.accounts.sms_code(phone)
                if code is None:
                    return self._json(404, {"error": "no code for this phone"})
                return self._json(200, {"phone": phone, "code": code})
            if path == "/_test/faults":
                return self._json(200, {"faults": b.faults.list()})
            if path == "/_test/state":
                return self._json(200, b.describe())
            return self._json(404, {"error": "unknown control endpoint"})
        if self.command != "POST":
            return self._json(405, {"error": "use GET or POST"})
        raw = self._read_body(CONTROL_BODY_CAP)
        try:
            spec = json.loads(raw or b"{}")
        except ValueError:
            return self._json(400, {"error": "body is not JSON"})
        try:
            if path == "/_test/fault":
                fault = faults_mod.make_fault(spec)
                b.faults.set(fault)
                b.log(f"control: fault {fault}")
                return self._json(200, {"ok": True, "fault": fault})
            if path == "/_test/reset":
                b.reset(accounts_too=bool(spec.get("accounts")))
                return self._json(200, {"ok": True})
            if path == "/_test/probe":
                return self._json(200, b.control_probe(spec))
            if path == "/_test/cocospc":
                b.cocospc = parse_switch(urllib.parse.parse_qs(query).get("on", [spec.get("on")])[0])
                b.log(f"control: cocospc {b.cocospc}")
                return self._json(200, {"ok": True, "cocospc": b.cocospc})
            if path == "/_test/whitelist":
                ips = spec.get("ips")
                if not isinstance(ips, list) or not all(isinstance(i, str) for i in ips):
                    raise faults_mod.FaultError('"ips" must be a list of texts')
                b.whitelist = list(ips)
                b.log(f"control: whitelist {ips}")
                return self._json(200, {"ok": True, "whitelist": ips})
        except faults_mod.FaultError as e:
            return self._json(400, {"error": str(e)})
        return self._json(404, {"error": "unknown control endpoint"})


def parse_switch(value):
    """1 or 0 for an on/off value given as a query text or a JSON value."""
    if value in (True, 1, "1", "true", "on"):
        return 1
    if value in (False, 0, "0", "false", "off"):
        return 0
    raise faults_mod.FaultError('"on" must be 1 or 0')


class HttpServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Backend:
    def __init__(self, host="127.0.0.1", port=8080, probe_base=7000, data_dir=None, updates=None,
                 log=None, keys_file=None, whitelist=None, test_api=True, initial_faults=(),
                 cocospc=0):
        if not ipaddress.ip_address(host).is_loopback or ipaddress.ip_address(host).version != 4:
            raise ValueError(f"{host} is not a 127.0.0.0/8 address")
        self.host = host
        self.log = log or Log()
        self.test_api = test_api
        with open(keys_file or os.path.join(HERE, "demo_keys.json"), encoding="utf-8") as f:
            self.keys = json.load(f)
        self.whitelist = list(whitelist) if whitelist is not None else [" 127.0.0.5 "]
        self._initial_whitelist = list(self.whitelist)
        # The mod list's "cocospc": 1 sends the launcher on the new-style client's journey.
        self.cocospc = 1 if cocospc else 0
        self._initial_cocospc = self.cocospc
        self.faults = faults_mod.Faults()
        for fault in initial_faults:
            self.faults.set(fault)
        self.updates = os.path.realpath(updates) if updates else None

        self._own_data = data_dir is None
        self.data_dir = tempfile.mkdtemp(prefix="demo-backend-") if data_dir is None else data_dir
        os.makedirs(self.data_dir, exist_ok=True)
        state = os.path.join(self.data_dir, "accounts.json")
        if not os.path.exists(state):
            shutil.copyfile(os.path.join(HERE, "data", "accounts.json"), state)
        self.accounts = accounts.AccountService(state, self.keys["apps"], self.log)

        self.probes = {}
        self.reserved = {}
        self._open_listeners(probe_base)

        self.http = HttpServer((host, port), Handler)
        self.http.backend = self
        self.port = self.http.server_address[1]
        self.base_url = f"http://{host}:{self.port}"
        self._thread = threading.Thread(target=self.http.serve_forever, name="http", daemon=True)
        self._thread.start()

    def _open_listeners(self, base):
        def port(offset):
            return 0 if base == 0 else base + offset

        try:
            self.probes["probe"] = probe_mod.ProbeServer(self.host, port(0), "probe", self.keys, self.log)
            self.reserved["proxy-game"] = probe_mod.Reserved(self.host, port(1))
            self.probes["proxy"] = probe_mod.ProbeServer(self.host, port(2), "proxy", self.keys, self.log)
            self.probes["maintenance"] = probe_mod.ProbeServer(self.host, port(3), "maintenance", self.keys, self.log)
            self.probes["whitelist"] = probe_mod.ProbeServer(self.host, port(4), "whitelist", self.keys, self.log)
            self.reserved["down"] = probe_mod.Reserved(self.host, port(5))
        except OSError:
            self._close_listeners()
            raise

    def _close_listeners(self):
        for p in self.probes.values():
            p.stop()
        for r in self.reserved.values():
            r.close()

    def server_ports(self):
        """Game port and proxy port (or None) of each server role in the server list."""
        return {
            "probe": (self.probes["probe"].port, None),
            "proxy": (self.reserved["proxy-game"].port, self.probes["proxy"].port),
            "maintenance": (self.probes["maintenance"].port, None),
            "whitelist": (self.probes["whitelist"].port, None),
            "down": (self.reserved["down"].port, None),
        }

    def describe(self):
        return {"url": self.base_url, "data": self.data_dir, "updates": self.updates,
                "whitelist": self.whitelist, "cocospc": self.cocospc, "ports": self.server_ports(),
                "probes": {k: p.info() for k, p in self.probes.items()}}

    def ready_line(self):
        ports = " ".join(f"{role}={g}" + (f"/{p}" if p else "") for role, (g, p) in self.server_ports().items())
        return f"ready {self.base_url} probes {ports}"

    def control_probe(self, spec):
        name = spec.get("server")
        if name not in self.probes:
            raise faults_mod.FaultError('"server" must be one of ' + ", ".join(self.probes))
        p = self.probes[name]
        action = spec.get("action")
        if action == "stop":
            p.stop()
        elif action == "start":
            p.start()
        elif action == "mode":
            if spec.get("mode") not in probe_mod.MODES:
                raise faults_mod.FaultError('"mode" must be one of ' + ", ".join(probe_mod.MODES))
            p.mode = spec["mode"]
            p.log(f"mode {p.mode}")
        elif action == "message":
            fields = {k: int(spec.get(k, 0)) for k in ("recog", "ident", "param", "tag", "series")}
            return {"ok": True, "sent": p.send_message(**fields)}
        else:
            raise faults_mod.FaultError('"action" must be stop, start, mode or message')
        return {"ok": True, "probe": p.info()}

    def reset(self, accounts_too=False):
        self.faults.clear()
        self.whitelist = list(self._initial_whitelist)
        self.cocospc = self._initial_cocospc
        for p in self.probes.values():
            p.mode = "normal"
            p.start()
        if accounts_too:
            self.accounts.reset()
        self.log("control: reset" + (" with accounts" if accounts_too else ""))

    def close(self):
        self.faults.release.set()
        self.http.shutdown()
        self.http.server_close()
        self._close_listeners()
        if self._own_data:
            shutil.rmtree(self.data_dir, ignore_errors=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", default="127.0.0.1", help="a 127.0.0.0/8 address (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=8080, help="HTTP port (0: any free port)")
    ap.add_argument("--probe-base", type=int, default=7000,
                    help="first of six probe ports (0: any free ports)")
    ap.add_argument("--data", help="account state folder, used in place (default: a fresh copy "
                                   "of the demo accounts in a temporary folder)")
    ap.add_argument("--updates", help="folder served as static update files")
    ap.add_argument("--cocospc", action="store_true",
                    help='the mod list says "cocospc": 1 (the new-style client is the default)')
    ap.add_argument("--log", help="also append the log to this file")
    ap.add_argument("--whitelist", action="append", help="public address in the server list's "
                                                         "whitelist (repeatable)")
    ap.add_argument("--fault", action="append", default=[], metavar="PATH=KIND[,NAME=VALUE...]",
                    help="misbehave from the start, e.g. /modlist.json=status,status=503")
    ap.add_argument("--no-test-api", action="store_true", help="refuse the /_test/ endpoints")
    args = ap.parse_args(argv)

    log = Log(args.log)
    try:
        initial = [faults_mod.parse_flag(f) for f in args.fault]
        backend = Backend(args.host, args.port, args.probe_base, args.data, args.updates, log,
                          whitelist=args.whitelist, test_api=not args.no_test_api,
                          initial_faults=initial, cocospc=args.cocospc)
    except (ValueError, OSError) as e:
        print(f"demo backend: {e}", file=sys.stderr)
        return 2

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    log(backend.ready_line())
    while not stop.wait(0.5):
        pass
    log("stopping")
    backend.close()
    log("stopped")
    log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
