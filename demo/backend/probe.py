"""Game-server / protection-proxy stand-ins on loopback TCP ports.

On every connection the listener sends a token challenge (the token enciphered under K2 in the
coder's text form, framed "#...!"), waits for the launcher's answer packet
"#" + sequence digit + coder text of MD5(MD5(token)) enciphered under K1 + "!", and logs
"answer ok" or "answer wrong". A connection whose answer is right stays open, as a game server
would keep it; a wrong answer, a missing one or a flood of bytes closes it.
"""

import secrets
import socket
import socketserver
import threading

import codec

RECEIVE_CAP = 64 * 1024
ANSWER_TIMEOUT = 60.0

MODES = ("normal", "silent", "bad-challenge")


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        probe = self.server.probe
        sock = self.request
        peer = "%s:%d" % self.client_address[:2]
        probe.attach(sock)
        try:
            self._converse(probe, sock, peer)
        except OSError as e:
            probe.log(f"connection error {peer}: {e.__class__.__name__}")
        finally:
            probe.detach(sock)
            try:
                sock.close()
            except OSError:
                pass
            probe.log(f"closed {peer}")

    def _converse(self, probe, sock, peer):
        probe.log(f"connect {peer}")
        mode = probe.mode
        token = secrets.token_hex(16)
        if mode == "normal":
            sock.sendall(codec.challenge_frame(token, probe.k2).encode("ascii"))
        elif mode == "bad-challenge":
            # Well-formed frame, but not enciphered under K2: the launcher cannot read a token.
            sock.sendall(codec.challenge_frame(token, probe.k2 + "-other").encode("ascii"))
        expected = codec.challenge_digest(token)
        awaiting = mode != "silent"
        sock.settimeout(ANSWER_TIMEOUT if awaiting else None)
        buffer = b""
        while True:
            try:
                chunk = sock.recv(4096)
            except socket.timeout:
                probe.log(f"answer missing {peer}")
                return
            if not chunk:
                return
            buffer += chunk
            if len(buffer) > RECEIVE_CAP:
                probe.log(f"receive buffer overflow {peer}, closing")
                return
            while True:
                start = buffer.find(b"#")
                if start < 0:
                    buffer = b""
                    break
                end = buffer.find(b"!", start + 1)
                if end < 0:
                    buffer = buffer[start:]
                    break
                content = buffer[start + 1:end].decode("latin-1")
                buffer = buffer[end + 1:]
                if len(content) < 1 or not content[0].isdigit():
                    probe.log(f"unframed packet from {peer} ignored")
                    continue
                seq, body = content[0], content[1:]
                if body.startswith("#"):
                    # The routing message: its own "#...!" inside the packet.
                    msg = codec.unpack_message(codec.decode_six_bit(body[1:17]).ljust(12, b"\0"))
                    probe.log(f"route seq {seq} tag {msg['tag']} series {msg['series']}")
                    buffer = buffer[1:] if buffer.startswith(b"!") else buffer
                    continue
                if not awaiting:
                    probe.log(f"packet seq {seq} ({len(body)} characters)")
                    continue
                if codec.read_answer(body, probe.k1) == expected:
                    probe.log(f"answer ok (seq {seq}) {peer}")
                    probe.count("ok")
                    awaiting = False
                    sock.settimeout(None)
                else:
                    probe.log(f"answer wrong (seq {seq}) {peer}")
                    probe.count("wrong")
                    return


class _Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


class Reserved:
    """A loopback port that is bound but never listens: connecting to it is refused at once,
    and nothing else can take the port while the backend runs."""

    def __init__(self, host, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((host, port))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class ProbeServer:
    def __init__(self, host, port, name, keys, log):
        self.host = host
        self.name = name
        self.k1 = keys["probe_answer_key_K1"]
        self.k2 = keys["probe_challenge_key_K2"]
        self.coder_pass_word = keys["coder_pass_word"]
        self._log = log
        self.mode = "normal"
        self._lock = threading.Lock()
        self._clients = set()
        self._server = None
        self._thread = None
        self.counts = {"ok": 0, "wrong": 0}
        self.port = port
        self.start()

    def log(self, text):
        self._log(f"probe {self.port} {self.name}: {text}")

    def count(self, kind):
        with self._lock:
            self.counts[kind] += 1

    def attach(self, sock):
        with self._lock:
            self._clients.add(sock)

    def detach(self, sock):
        with self._lock:
            self._clients.discard(sock)

    @property
    def running(self):
        return self._server is not None

    def start(self):
        with self._lock:
            if self._server is not None:
                return
            server = _Server((self.host, self.port), _Handler)
            server.probe = self
            self.port = server.server_address[1]
            self._server = server
            self._thread = threading.Thread(target=server.serve_forever, args=(0.1,),
                                            name=f"probe-{self.port}", daemon=True)
            self._thread.start()
        self.log("listening")

    def stop(self):
        """Stops listening and drops every open connection, as a server going down would."""
        with self._lock:
            server, self._server = self._server, None
            clients = list(self._clients)
        if server is None:
            return
        server.shutdown()
        server.server_close()
        for sock in clients:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.log("stopped")

    def send_message(self, **fields):
        """Sends a coded message record (e.g. an account answer) to every open connection."""
        frame = ("#" + codec.encode_server_header(self.coder_pass_word, **fields) + "!").encode("ascii")
        with self._lock:
            clients = list(self._clients)
        sent = 0
        for sock in clients:
            try:
                sock.sendall(frame)
                sent += 1
            except OSError:
                pass
        self.log(f"message ident {fields.get('ident', 0)} recog {fields.get('recog', 0)} "
                 f"sent to {sent} connection(s)")
        return sent

    def info(self):
        return {"name": self.name, "port": self.port, "running": self.running, "mode": self.mode,
                "answers": dict(self.counts)}
