"""Tests of the demo backend. Every connection goes to 127.0.0.1.

    python3 -m unittest discover -s demo/backend -p 'test_*.py'
"""

import base64
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import accounts  # noqa: E402
import codec  # noqa: E402
import server  # noqa: E402

def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


KEYS = json.loads(read_text(os.path.join(HERE, "demo_keys.json")))
K1 = KEYS["probe_answer_key_K1"]
K2 = KEYS["probe_challenge_key_K2"]
APP_KEY = "demo-app-key-1001"

# Known answers produced by the launcher's own C++ cipher and coder code (fixed nonces
# 01..08 and 09..10) for token "demo-token-0123456789abcdef" and the demo keys.
CXX_TOKEN = "demo-token-0123456789abcdef"
CXX_NONCE_CHALLENGE = bytes(range(1, 9))
CXX_NONCE_ANSWER = bytes(range(9, 17))
CXX_CHALLENGE = ("#OTDHPCH>TSbAb~a&SVfBPxKuRCPRWRDzQUzGOzjTOQ@[LivOOxj>PEDVXEzXaULCXyTtZlHWayWvRjKvK"
                 "jjqPEGzREjpLEPSQzauXEz^Rh>JaB<@!")
CXX_DIGEST = "18840530E67401114A095EB9BB3A7DC3"
CXX_ANSWER = ("OzDtRCP>KC@CcCHFKjDiOhfHcU]taBbqZRHKPFXVI~vkUTLvLiWvMCvhaRLDRDixXiD[SiPqTULJPhfPTjny"
              "RyKwakvtRFPRXye[bVjkUTfBcFHzbVbhKDXTaTXAa~zz")

# Test-side codings written from the protocol description, not from codec.py.
_STD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_VARIANT = "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}"


def variant_to_std(text):
    return text.translate(str.maketrans(_VARIANT, _STD))


def std_to_variant(text):
    return text.translate(str.maketrans(_STD, _VARIANT))


def hmac_sha1_by_hand(key, msg):
    if len(key) > 64:
        key = hashlib.sha1(key).digest()
    key = key.ljust(64, b"\0")
    inner = hashlib.sha1(bytes(b ^ 0x36 for b in key) + msg).digest()
    return hashlib.sha1(bytes(b ^ 0x5C for b in key) + inner).hexdigest()


class Lines:
    """Collects log lines in memory and lets a test wait for one."""

    def __init__(self):
        self.lines = []
        self._cond = threading.Condition()

    def __call__(self, text):
        with self._cond:
            self.lines.append(text)
            self._cond.notify_all()

    def wait_for(self, pattern, timeout=5.0, start=0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no log line matching {pattern!r}; got {self.lines[-10:]}")
                self._cond.wait(left)

    def text(self):
        with self._cond:
            return "\n".join(self.lines)


class BackendCase(unittest.TestCase):
    """One backend per test class, on free loopback ports, with faults cleared per test."""

    updates = None

    @classmethod
    def setUpClass(cls):
        cls.log = Lines()
        cls.backend = server.Backend(port=0, probe_base=0, log=cls.log, updates=cls.updates)
        cls.port = cls.backend.port

    @classmethod
    def tearDownClass(cls):
        cls.backend.close()

    def setUp(self):
        self.backend.reset()

    def request(self, method, path, body=None, headers=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.headers, resp.read()
        finally:
            conn.close()

    def get_json(self, path):
        status, _, body = self.request("GET", path)
        self.assertEqual(status, 200, body[:200])
        return json.loads(body.decode("utf-8"))

    def control(self, path, obj):
        status, _, body = self.request("POST", "/_test/" + path, json.dumps(obj).encode())
        return status, json.loads(body)

    def fault(self, **spec):
        status, answer = self.control("fault", spec)
        self.assertEqual(status, 200, answer)


# ---------------------------------------------------------------------------------------------


class CipherFormatTest(unittest.TestCase):
    def test_blowfish_block_published_vectors(self):
        for key, plain, cipher in [("0000000000000000", "0000000000000000", "4ef997456198dd78"),
                                   ("ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"),
                                   ("7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b")]:
            block = codec._Block(bytes.fromhex(key))
            self.assertEqual(block.encrypt(bytes.fromhex(plain)).hex(), cipher)

    def test_known_ciphertexts_of_each_case_match_the_launcher(self):
        # Short feedback, whole blocks and final-block stealing, from the C++ implementation.
        cases = {7: "f9a8f491f23cf7", 8: "ad206eccab8d4330", 9: "382936ed2ebd7c2cad",
                 15: "26cc6efbb8cf3837ad206eccab8d43", 16: "ad206eccab8d4330730f7715dbc9e765",
                 17: "ad206eccab8d43305bafbbe39fab66c673"}
        for n, body in cases.items():
            with self.subTest(length=n):
                plain = bytes((i * 7 + 1) & 255 for i in range(n))
                cipher = codec.encrypt_bytes(plain, K2, CXX_NONCE_CHALLENGE)
                self.assertEqual(cipher.hex(), CXX_NONCE_CHALLENGE.hex() + body)
                self.assertEqual(codec.decrypt_bytes(cipher, K2), plain)

    def test_round_trip_and_length_for_every_case(self):
        for n in range(0, 26):
            plain = os.urandom(n)
            cipher = codec.encrypt_bytes(plain, K1)
            self.assertEqual(len(cipher), 0 if n == 0 else n + 8)
            self.assertEqual(codec.decrypt_bytes(cipher, K1), plain)

    def test_key_is_direct_up_to_28_characters_then_sha1(self):
        self.assertEqual(codec.blowfish_key("a" * 28), ("a" * 28).encode("utf-16-le"))
        self.assertEqual(codec.blowfish_key("a" * 29), hashlib.sha1(("a" * 29).encode("utf-16-le")).digest())
        with self.assertRaises(ValueError):
            codec.blowfish_key("")

    def test_text_form_drops_an_odd_final_byte(self):
        b64 = base64.b64encode(codec.encrypt_bytes(b"A\0B", K1)).decode()
        self.assertEqual(codec.decrypt_text(b64, K1), "A")

    def test_stored_key_texts_have_the_lengths_the_launcher_keeps(self):
        phrase = KEYS["master_phrase"]
        self.assertEqual(len(codec.encrypt_text(K1, phrase)), 60)
        self.assertEqual(len(codec.encrypt_text(K2, phrase)), 112)
        self.assertEqual(codec.decrypt_text(codec.encrypt_text(K2, phrase), phrase), K2)

    def test_demo_values_agree_with_the_build_defaults(self):
        path = os.path.join(HERE, "..", "..", "cmake", "BuildSettings.cmake")
        if not os.path.exists(path):
            self.skipTest("build settings not found")
        text = read_text(path)
        phrase = re.search(r'LAUNCHER_MASTER_PHRASE\s+"([^"]+)"', text)
        coder = re.search(r'LAUNCHER_CODER_PASSWORD\s+"([^"]+)"', text)
        self.assertEqual(phrase.group(1), KEYS["master_phrase"])
        self.assertEqual(coder.group(1), KEYS["coder_pass_word"])


class ProtocolCodingTest(unittest.TestCase):
    def test_codings_known_texts(self):
        self.assertEqual(codec.encode_coder_base64(b"abc"), "WUHh")
        self.assertEqual(codec.encode_coder_base64(b"ab"), "WUG=")
        self.assertEqual(codec.encode_coder_base64(b"a"), "WO==")
        self.assertEqual(codec.decode_coder_base64("WUHh\r\nWUG="), b"abcab")
        self.assertEqual(codec.encode_six_bit(b"abc"), "TRE_")
        self.assertEqual(codec.encode_default_message(tag=1, series=7000), "<<<<<<<<<<<=<A\\W")
        self.assertEqual(codec.unpack_message(codec.decode_six_bit("<<<<<<<<<<<=<A\\W")),
                         {"recog": 0, "ident": 0, "param": 0, "tag": 1, "series": 7000})

    def test_server_header_is_what_the_launcher_decodes(self):
        # The C++ decoder read this header as Recog -2, Ident 504.
        header = "rx?SNSdTis~tXTIa<aABjLB<OSkETgSjXp>N{QOeU[S="
        self.assertEqual(codec.encode_server_header(KEYS["coder_pass_word"], ident=504, recog=-2), header)
        self.assertEqual(codec.decode_server_header(KEYS["coder_pass_word"], header)["ident"], 504)

    def test_challenge_known_answer_from_the_launcher_code(self):
        self.assertEqual(codec.challenge_frame(CXX_TOKEN, K2, CXX_NONCE_CHALLENGE), CXX_CHALLENGE)
        self.assertEqual(codec.challenge_digest(CXX_TOKEN), CXX_DIGEST)
        self.assertEqual(codec.answer_body(CXX_TOKEN, K1, CXX_NONCE_ANSWER), CXX_ANSWER)
        self.assertEqual(codec.read_answer(CXX_ANSWER, K1), CXX_DIGEST)


# ---------------------------------------------------------------------------------------------


class DocumentsTest(BackendCase):
    def test_mod_list_is_the_same_at_all_three_addresses_and_points_back_here(self):
        docs = [self.get_json(p) for p in server.MODLIST_PATHS]
        self.assertEqual(docs[0], docs[1])
        self.assertEqual(docs[0], docs[2])
        mod = docs[0]["modData"][0]
        self.assertEqual(mod["srvlist"], f"http://127.0.0.1:{self.port}/serverlist.json")
        self.assertEqual(mod["gameid"], "1001")
        self.assertEqual(mod["subMod"][0]["logo_mini"]["name"], "logo_mini.png")
        for key in ("urlsuffix", "currVersion", "reviewVersion", "cocospc"):
            self.assertIsInstance(docs[0][key], int)

    def test_server_list_has_each_kind_of_server(self):
        doc = self.get_json("/serverlist.json")
        tags = {g["tag"] for g in doc["serverGroup"]}
        by_state = {s["state"]: s for s in doc["serverData"]}
        self.assertEqual(set(by_state), {"1", "2", "3", "4", "5"})
        for s in doc["serverData"]:
            self.assertIn(s["tag"], tags)
            self.assertEqual(s["srvip"], "127.0.0.1")
            for key in ("srvid", "srvname", "port", "beta", "state", "urlsuffix", "proxyport"):
                self.assertIsInstance(s[key], str)
        ports = self.backend.server_ports()
        proxied = [s for s in doc["serverData"] if s["proxyport"]]
        self.assertEqual([s["proxyport"] for s in proxied], [str(ports["proxy"][1])])
        self.assertEqual(doc["whitelist"], [" 127.0.0.5 "])
        self.assertIn("agetipsImage", doc["custom"])

    def test_cocospc_switch_selects_the_new_style_client_until_reset(self):
        # (request, body, status, "cocospc" of the mod list afterwards)
        cases = [(None, None, None, 0),
                 ("/_test/cocospc?on=1", None, 200, 1),
                 ("/_test/cocospc", {"on": 0}, 200, 0),
                 ("/_test/cocospc", {"on": True}, 200, 1),
                 ("/_test/cocospc?on=2", None, 400, 1),
                 ("/_test/cocospc", {}, 400, 1),
                 ("/_test/reset", {}, 200, 0)]
        for path, body, status, want in cases:
            with self.subTest(path=path, body=body):
                if path:
                    got = self.request("POST", path, json.dumps(body).encode() if body is not None else None)
                    self.assertEqual(got[0], status, got[2])
                for p in server.MODLIST_PATHS:
                    self.assertEqual(self.get_json(p)["cocospc"], want, p)
        self.assertEqual(self.get_json("/_test/state")["cocospc"], 0)

    def test_whitelist_can_be_switched_for_a_test(self):
        self.control("whitelist", {"ips": ["127.0.0.1"]})
        self.assertEqual(self.get_json("/serverlist.json")["whitelist"], ["127.0.0.1"])

    def test_ip_page_names_the_callers_address(self):
        status, _, body = self.request("GET", server.IP_PAGE_PATH)
        self.assertEqual(status, 200)
        self.assertEqual(re.search(r"<h2>(.*?)</h2>", body.decode()).group(1), "127.0.0.1")


# ---------------------------------------------------------------------------------------------


class ProbeClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""

    def frame(self):
        while b"!" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError
            self.buf += chunk
        end = self.buf.index(b"!")
        frame, self.buf = self.buf[:end + 1], self.buf[end + 1:]
        return frame.decode("ascii")

    def token(self):
        """Reads the challenge the way the launcher does, with the test's own coding."""
        frame = self.frame()
        b64 = base64.b64decode(variant_to_std(frame[1:-1])).decode("utf-8")
        return codec.decrypt_text(base64.b64encode(base64.b64decode(b64)).decode(), K2)

    def answer(self, token, seq="0", key=K1):
        digest = hashlib.md5(hashlib.md5(token.encode()).hexdigest().upper().encode()).hexdigest().upper()
        b64 = codec.encrypt_text(digest, key)
        body = std_to_variant(base64.b64encode(b64.encode("utf-8")).decode())
        self.sock.sendall(f"#{seq}{body}!".encode())

    def closed(self, timeout=5):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


class ProbeTest(BackendCase):
    def client(self, role="probe"):
        c = ProbeClient(self.backend.probes[role].port)
        self.addCleanup(c.close)
        return c

    def test_right_answer_is_ok_and_the_connection_stays(self):
        for role in ("probe", "proxy", "maintenance", "whitelist"):
            with self.subTest(role=role):
                mark = len(self.log.lines)
                c = self.client(role)
                token = c.token()
                self.assertRegex(token, r"^[0-9a-f]{32}$")
                c.answer(token)
                self.log.wait_for(r"answer ok \(seq 0\)", start=mark)
                c.sock.settimeout(0.3)
                with self.assertRaises(socket.timeout):
                    c.sock.recv(1)

    def test_wrong_answers_are_refused_and_dropped(self):
        cases = [("digest under K2 instead of K1", lambda c, t: c.answer(t, key=K2)),
                 ("digest of another token", lambda c, t: c.answer(t + "x")),
                 ("not decodable", lambda c, t: c.sock.sendall(b"#1@@@@!"))]
        for name, send in cases:
            with self.subTest(name):
                mark = len(self.log.lines)
                c = self.client()
                send(c, c.token())
                self.log.wait_for(r"answer wrong", start=mark)
                self.assertTrue(c.closed())

    def test_routing_message_is_read_and_the_answer_still_expected(self):
        mark = len(self.log.lines)
        c = self.client()
        token = c.token()
        route = codec.encode_default_message(tag=1, series=7000)
        c.sock.sendall(f"#0#{route}!!".encode())
        c.answer(token, seq="1")
        self.log.wait_for(r"route seq 0 tag 1 series 7000", start=mark)
        self.log.wait_for(r"answer ok \(seq 1\)", start=mark)

    def test_stop_drops_connections_and_refuses_until_started(self):
        c = self.client()
        c.answer(c.token())
        self.control("probe", {"server": "probe", "action": "stop"})
        self.assertTrue(c.closed())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.backend.probes["probe"].port), timeout=2)
        self.control("probe", {"server": "probe", "action": "start"})
        self.client().token()

    def test_down_and_proxy_game_ports_refuse(self):
        for name in ("down", "proxy-game"):
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", self.backend.reserved[name].port), timeout=2)

    def test_coded_message_reaches_open_connections(self):
        c = self.client()
        c.answer(c.token())
        self.log.wait_for("answer ok")
        status, answer = self.control("probe", {"server": "probe", "action": "message", "ident": 505, "recog": 1})
        self.assertEqual(answer["sent"], 1)
        frame = c.frame()
        self.assertEqual(len(frame), 46)
        msg = codec.decode_server_header(KEYS["coder_pass_word"], frame[1:45])
        self.assertEqual((msg["ident"], msg["recog"]), (505, 1))

    def test_modes_silent_and_bad_challenge(self):
        self.control("probe", {"server": "probe", "action": "mode", "mode": "bad-challenge"})
        c = self.client()
        self.assertNotRegex(c.token(), r"^[0-9a-f]{32}$")
        self.control("probe", {"server": "probe", "action": "mode", "mode": "silent"})
        c = self.client()
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.sock.recv(1)

    def test_flood_without_frame_end_is_cut_off(self):
        mark = len(self.log.lines)
        c = self.client()
        c.token()
        try:
            c.sock.sendall(b"#" + b"A" * (70 * 1024))
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.log.wait_for("overflow", start=mark)
        self.assertTrue(c.closed())


# ---------------------------------------------------------------------------------------------


def signed_body(fields, key=APP_KEY, separators=(",", ":"), **overrides):
    text = "&".join(f"{k}={fields[k]}" for k in sorted(fields))
    body = dict(fields, sign=hmac_sha1_by_hand(key.encode(), text.encode()))
    body.update(overrides)
    return json.dumps(body, ensure_ascii=False, separators=separators).encode("utf-8")


def sms_fields(phone):
    return {"phone": phone, "game_id": 1001, "appid": 1001}


def login_fields(user, password):
    return {"username": user, "password": password, "game_id": 1001, "appid": 1001,
            "device_id": "ABCDEF0123", "promote_id": "0",
            "_device_info": "%7B%22os%22%3A%22Windows+10%22%2C%22cpu%22%3A%22x%22%7D"}


class SigningTest(unittest.TestCase):
    def test_hand_hmac_matches_rfc2202(self):
        cases = [(b"\x0b" * 20, b"Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"),
                 (b"Jefe", b"what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"),
                 (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First",
                  "aa4ae5e15272d00e95705637ce8a3b55ed402112")]
        for key, msg, digest in cases:
            self.assertEqual(hmac_sha1_by_hand(key, msg), digest)

    def test_name_orders_of_the_five_requests(self):
        orders = {
            "/api/user/login": "_device_info appid device_id game_id password promote_id username",
            "/api/user/sendsms": "appid game_id phone",
            "/api/user/phoneReg": "answer appid code game_id phone question",
            "/api/user/phoneLogin": "appid code game_id phone",
            "/api/user/identification": "appid game_id idcard name",
        }
        for path, order in orders.items():
            params = {name: 1 for name in accounts.FIELDS[path]}
            text = accounts.sign_text(params)
            self.assertEqual(" ".join(p.split("=")[0] for p in text.split("&")), order)

    def test_signature_from_first_principles(self):
        long_key = "k" * 100  # longer than a block: hashed first
        cases = [
            ({"phone": "13800000001", "game_id": 1001, "appid": 1001}, APP_KEY,
             "appid=1001&game_id=1001&phone=13800000001"),
            ({"answer": "", "appid": 1, "code": 1234, "game_id": 2, "phone": "1", "question": ""}, APP_KEY,
             "answer=&appid=1&code=1234&game_id=2&phone=1&question="),
            ({"name": "张三&x=y", "idcard": "1", "game_id": 0, "appid": 7}, long_key,
             "appid=7&game_id=0&idcard=1&name=张三&x=y"),
        ]
        for params, key, text in cases:
            self.assertEqual(accounts.sign_text(params), text)
            self.assertEqual(accounts.sign(params, key), hmac_sha1_by_hand(key.encode(), text.encode()))

    def test_compact_json_escapes_only_quote_backslash_and_nul(self):
        self.assertEqual(accounts.compact_json({"a": 'x"\\\0\n/é', "b": [1, True, None]}),
                         '{"a":"x\\"\\\\\\u0000\n/é","b":[1,true,null]}')

    def test_identity_numbers(self):
        cases = [("11010519491231002X", "1949-12-31"),
                 ("11010519491231002x", None),   # lower-case check letter
                 ("110105194912310021", None),   # wrong check digit
                 ("11010519490230002X", None),   # 30 February
                 ("1101051949123100A2", None),   # letter among the first 17
                 ("11010519491231002", None)]
        for number, birth in cases:
            got = accounts.id_birth_date(number)
            self.assertEqual(got and got.isoformat(), birth, number)
        import datetime
        birth = datetime.date(2006, 6, 15)
        self.assertFalse(accounts.is_adult(birth, datetime.date(2024, 6, 14)))
        self.assertTrue(accounts.is_adult(birth, datetime.date(2024, 6, 15)))


def id_number(birth):
    """A valid identity number for a birth date (YYYYMMDD)."""
    first = "110105" + birth + "123"
    r = sum(int(d) * w for d, w in zip(first, [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2])) % 11
    check = (12 - r) % 11
    return first + ("X" if check == 10 else str(check))


class AccountServiceTest(BackendCase):
    def setUp(self):
        self.backend.reset(accounts_too=True)

    def post(self, path, body, headers=None):
        h = {"Content-Type": "application/json"}
        h.update(headers or {})
        status, _, raw = self.request("POST", path, body, h)
        return status, json.loads(raw.decode("utf-8"))

    def login(self, user, password):
        return self.post("/api/user/login", signed_body(login_fields(user, password)))

    def sms(self, phone):
        status, answer = self.post("/api/user/sendsms", signed_body(sms_fields(phone)))
        self.assertIn("成功", answer["msg"])
        return int(self.get_json(f"/_test/sms?phone={phone}")["code"])

    def test_refusals_carry_a_message_and_a_log_reason(self):
        f = sms_fields("13800000001")
        cases = [
            ("signature", signed_body(f, key="other-key"), "signature does not verify"),
            ("tampered value", signed_body(f).replace(b"13800000001", b"13800000009"), "signature does not verify"),
            ("unknown appid", signed_body(dict(f, appid=9999)), "appid 9999 unknown"),
            ("wrong game", signed_body(dict(f, game_id=7)), "game_id 7"),
            ("blanks between tokens", signed_body(f, separators=(", ", ": ")), "not compact"),
            ("escaped character", signed_body(f).replace(b'"phone"', b'"\\u0070hone"'), "not compact"),
            ("not UTF-8", signed_body(f).replace(b"13800000001", b"1380000000\xff"), "not UTF-8"),
            ("not JSON", b"phone=1", "not JSON"),
            ("array", b"[1]", "not a JSON object"),
            ("duplicate member", signed_body(f)[:-1] + b',"appid":1001}', "not JSON"),
            ("missing field", signed_body({"phone": "13800000001", "appid": 1001}), "fields missing"),
            ("number as text", signed_body(dict(f, game_id="1001")), "game_id is not a number"),
            ("sign as number", signed_body(f, sign=5), "signature does not verify"),
        ]
        for name, body, reason in cases:
            with self.subTest(name):
                mark = len(self.log.lines)
                status, answer = self.post("/api/user/sendsms", body)
                self.assertIn(status, (400, 403))
                self.assertTrue(answer["msg"])
                self.assertNotIn("成功", answer["msg"])
                self.assertIn(reason, self.log.wait_for("sign refused", start=mark))
        status, answer = self.post("/api/user/sendsms", signed_body(f), {"Content-Type": "text/plain"})
        self.assertEqual(status, 415)

    def test_logins_of_the_demo_accounts(self):
        cases = [("adult01", "adult123", 2, False), ("newbie02", "newbie123", 0, False),
                 ("minor03", "minor123", 3, False), ("multi04", "multi123", 2, True)]
        for user, password, age, has_ext in cases:
            with self.subTest(user):
                mark = len(self.log.lines)
                status, answer = self.login(user, password)
                self.assertIn("成功", answer["msg"])
                self.assertNotIn("存在", answer["msg"])
                data = answer["data"]
                self.assertEqual(data["age_status"], age)
                self.assertRegex(data["token"], r"^[0-9a-f]{48}$")
                self.assertEqual("ext" in data, has_ext)
                self.assertIn("sign verified", self.log.wait_for("/api/user/login", start=mark))
        status, answer = self.login("multi04", "multi123")
        self.assertEqual([s["small_id"] for s in answer["data"]["ext"]["small_list"]], [40001, 40002, 40003])
        for user, password in [("adult01", "wrong"), ("nobody", "adult123")]:
            status, answer = self.login(user, password)
            self.assertNotIn("成功", answer["msg"])
            self.assertNotIn("data", answer)

    def test_identification_needs_a_live_token_and_a_valid_number(self):
        token = self.login("newbie02", "newbie123")[1]["data"]["token"]
        adult = id_number("19900101")

        def identify(number, tok=token, name="张三"):
            body = signed_body({"name": name, "idcard": number, "game_id": 1001, "appid": 1001})
            return self.post("/api/user/identification", body, {"X-Token": tok} if tok else {})[1]

        self.assertEqual(identify(adult, tok=None)["code"], 401)
        self.assertEqual(identify(adult, tok="0" * 48)["code"], 401)
        self.assertEqual(identify(adult[:-1] + ("0" if adult[-1] != "0" else "1"))["code"], 400)
        self.assertEqual(identify(adult, name="")["code"], 400)
        answer = identify(adult)
        self.assertEqual((answer["code"], answer["data"]["age_status"]), (200, 2))
        self.assertEqual(identify(adult)["code"], 409)
        self.assertEqual(self.login("newbie02", "newbie123")[1]["data"]["age_status"], 2)

    def test_phone_registration_then_phone_login_then_minor_identification(self):
        phone = "13912345678"
        code = self.sms(phone)
        reg = lambda c: self.post("/api/user/phoneReg", signed_body(
            {"phone": phone, "code": c, "game_id": 1001, "appid": 1001, "question": "", "answer": ""}))[1]
        self.assertNotIn("成功", reg(code + 1 if code < 999999 else code - 1)["msg"])
        answer = reg(code)
        self.assertIn("成功", answer["msg"])
        self.assertEqual(answer["data"]["ext"]["username"], phone)
        self.assertIn("存在", reg(self.sms(phone))["msg"])  # registered once only

        phone_login = lambda c: self.post("/api/user/phoneLogin", signed_body(
            {"phone": phone, "code": c, "game_id": 1001, "appid": 1001}))[1]
        code = self.sms(phone)
        answer = phone_login(code)
        self.assertIn("成功", answer["msg"])
        self.assertEqual(answer["data"]["age_status"], 0)
        self.assertNotIn("成功", phone_login(code)["msg"])  # a code works once

        token = answer["data"]["token"]
        minor = id_number(time.strftime("%Y0101", time.localtime(time.time() - 10 * 365 * 86400)))
        body = signed_body({"name": "李四", "idcard": minor, "game_id": 1001, "appid": 1001})
        self.assertEqual(self.post("/api/user/identification", body, {"X-Token": token})[1]["data"]["age_status"], 3)

        # The state file holds the new account; secrets never reach the log.
        with open(self.backend.accounts.path, encoding="utf-8") as f:
            saved = json.load(f)
        self.assertIn(phone, [a["username"] for a in saved["accounts"]])
        log = self.log.text()
        for secret in (token, minor, "newbie123", "adult123", "multi123"):
            self.assertNotIn(secret, log)
        self.assertNotIn(minor, read_text(self.backend.accounts.path))

    def test_sms_refused_for_a_bad_number_and_when_flooded(self):
        for phone in ("1380000000", "1380000000a", "23800000001", "13800000001 "):
            status, answer = self.post("/api/user/sendsms", signed_body(sms_fields(phone)))
            self.assertNotIn("成功", answer["msg"], phone)
        for _ in range(accounts.SMS_PER_WINDOW):
            self.sms("13800000001")
        status, answer = self.post("/api/user/sendsms", signed_body(sms_fields("13800000001")))
        self.assertNotIn("成功", answer["msg"])

    def test_sms_code_is_printed_in_the_log(self):
        code = self.sms("13800000002")
        self.log.wait_for(f"SMS to 13800000002: code {code}")


# ---------------------------------------------------------------------------------------------


class HttpFaultTest(BackendCase):
    PATH = "/modlist.json"

    def test_each_fault_on_a_document(self):
        def expect_status(code):
            def check(self_):
                status, _, body = self_.request("GET", self.PATH)
                self_.assertEqual(status, code)
            return check

        def expect_nonjson(self_):
            status, _, body = self_.request("GET", self.PATH)
            self_.assertEqual(status, 200)
            with self_.assertRaises(ValueError):
                json.loads(body)

        def expect_dropped(error):
            def check(self_):
                with self_.assertRaises(error):
                    self_.request("GET", self.PATH)
            return check

        def expect_stall(self_):
            conn = http.client.HTTPConnection("127.0.0.1", self_.port, timeout=1)
            conn.request("GET", self.PATH)
            resp = conn.getresponse()
            declared = int(resp.headers["Content-Length"])
            got = resp.fp.read1(declared) if hasattr(resp.fp, "read1") else b""
            self_.assertLess(len(got), declared)
            with self_.assertRaises(socket.timeout):
                resp.read()
            conn.close()

        def expect_oversized(self_):
            status, headers, body = self_.request("GET", self.PATH)
            self_.assertEqual(len(body), 3_000_000)
            self_.assertEqual(int(headers["Content-Length"]), 3_000_000)
            self_.assertIn("modData", json.loads(body))

        cases = [
            ({"fault": "status", "status": 503}, expect_status(503)),
            ({"fault": "notfound"}, expect_status(404)),
            ({"fault": "nonjson"}, expect_nonjson),
            ({"fault": "close"}, expect_dropped(http.client.RemoteDisconnected)),
            ({"fault": "reset"}, expect_dropped(ConnectionResetError)),
            ({"fault": "stall", "seconds": 3}, expect_stall),
            ({"fault": "oversized", "bytes": 3_000_000}, expect_oversized),
        ]
        for spec, check in cases:
            with self.subTest(spec["fault"]):
                self.backend.reset()
                self.fault(path=self.PATH, **spec)
                check(self)
                # Other addresses are not affected: a spare stays up while the main one is down.
                self.assertEqual(self.request("GET", "/backup1/modlist.json")[0], 200)

    def test_delay_then_normal_answer(self):
        self.fault(path=self.PATH, fault="delay", seconds=0.6)
        start = time.monotonic()
        self.assertIn("modData", self.get_json(self.PATH))
        self.assertGreaterEqual(time.monotonic() - start, 0.55)

    def test_throttle_sends_the_whole_body_at_the_rate(self):
        _, _, plain = self.request("GET", self.PATH)
        self.fault(path=self.PATH, fault="throttle", rate=len(plain) / 0.6)
        start = time.monotonic()
        status, headers, body = self.request("GET", self.PATH)
        self.assertEqual((status, body), (200, plain))
        self.assertEqual(int(headers["Content-Length"]), len(plain))
        self.assertGreaterEqual(time.monotonic() - start, 0.5)

    def test_times_limits_a_fault_and_reset_clears_all(self):
        self.fault(path=self.PATH, fault="status", status=500, times=1)
        self.assertEqual(self.request("GET", self.PATH)[0], 500)
        self.assertEqual(self.request("GET", self.PATH)[0], 200)
        self.fault(path="*", fault="notfound")
        self.assertEqual(self.request("GET", "/serverlist.json")[0], 404)
        self.control("reset", {})
        self.assertEqual(self.request("GET", "/serverlist.json")[0], 200)

    def test_reset_releases_a_stalled_answer(self):
        self.fault(path=self.PATH, fault="stall", seconds=60)
        done = threading.Event()

        def fetch():
            try:
                self.request("GET", self.PATH, timeout=30)
            except Exception:
                pass
            done.set()

        threading.Thread(target=fetch, daemon=True).start()
        time.sleep(0.3)  # the answer is under way and stalled
        self.control("reset", {})
        self.assertTrue(done.wait(5))

    def test_bad_fault_descriptions_are_refused(self):
        for spec in [{"path": "/x"}, {"path": "x", "fault": "reset"}, {"path": "/x", "fault": "nope"},
                     {"path": "/x", "fault": "delay", "seconds": "5"}, {"path": "/x", "fault": "reset", "times": 0},
                     {"path": "/_test/reset", "fault": "reset"}, {"path": "/x", "fault": "reset", "extra": 1}]:
            self.assertEqual(self.control("fault", spec)[0], 400, spec)


class UpdateServingTest(BackendCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="demo-updates-")
        cls.data = bytes(range(256)) * 40  # 10,240 bytes
        os.makedirs(os.path.join(cls.tmp, "package"))
        with open(os.path.join(cls.tmp, "package", "mod_vrak.zip"), "wb") as f:
            f.write(cls.data)
        cls.updates = cls.tmp
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    FILE = "/package/mod_vrak.zip"

    def test_ranges(self):
        n = len(self.data)
        cases = [(None, 200, self.data, None),
                 ("bytes=100-199", 206, self.data[100:200], f"bytes 100-199/{n}"),
                 ("bytes=10000-", 206, self.data[10000:], f"bytes 10000-{n - 1}/{n}"),
                 ("bytes=-40", 206, self.data[-40:], f"bytes {n - 40}-{n - 1}/{n}"),
                 ("bytes=10200-99999", 206, self.data[10200:], f"bytes 10200-{n - 1}/{n}"),
                 (f"bytes={n}-", 416, b"", f"bytes */{n}"),
                 ("bytes=0-1,5-6", 200, self.data, None),
                 ("bytes=9-3", 200, self.data, None)]
        for rng, status, body, content_range in cases:
            with self.subTest(rng):
                got_status, headers, got = self.request("GET", self.FILE, headers={"Range": rng} if rng else {})
                self.assertEqual((got_status, got), (status, body))
                self.assertEqual(int(headers["Content-Length"]), len(body))
                self.assertEqual(headers.get("Content-Range"), content_range)

    def test_head_and_paths_outside_the_folder(self):
        status, headers, body = self.request("HEAD", self.FILE)
        self.assertEqual((status, body, int(headers["Content-Length"])), (200, b"", len(self.data)))
        for path in ("/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                     "/package", "/missing.bin"):
            self.assertEqual(self.request("GET", path)[0], 404, path)

    def test_update_faults(self):
        n = len(self.data)

        def read_raw():
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            s.sendall(f"GET {self.FILE} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            raw = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                raw += chunk
            s.close()
            head, _, body = raw.partition(b"\r\n\r\n")
            return head.decode("latin-1"), body

        self.fault(path=self.FILE, fault="ignore_ranges")
        status, _, body = self.request("GET", self.FILE, headers={"Range": "bytes=100-"})
        self.assertEqual((status, body), (200, self.data))

        self.fault(path=self.FILE, fault="short")
        head, body = read_raw()
        self.assertIn(f"Content-Length: {n}", head)
        self.assertEqual(body, self.data[:n // 2])

        self.fault(path=self.FILE, fault="lie_length", length=n + 500)
        head, body = read_raw()
        self.assertIn(f"Content-Length: {n + 500}", head)
        self.assertEqual(body, self.data)

        self.fault(path=self.FILE, fault="damaged")
        status, _, body = self.request("GET", self.FILE)
        self.assertEqual(len(body), n)
        self.assertEqual(sum(a != b for a, b in zip(body, self.data)), 1)

        self.fault(path=self.FILE, fault="redirect_loop")
        status, headers, _ = self.request("GET", self.FILE + "?hop=3")
        self.assertEqual((status, headers["Location"]), (302, self.FILE + "?hop=4"))

        self.fault(path=self.FILE, fault="huge_headers")
        head, body = read_raw()
        self.assertGreater(len(head), 1024 * 1024)
        self.assertEqual(body, self.data)
        self.fault(path=self.FILE, fault="huge_headers")
        with self.assertRaises(http.client.HTTPException):
            self.request("GET", self.FILE)


# ---------------------------------------------------------------------------------------------


class UpdateTreeAddressesTest(BackendCase):
    """The mod list's update addresses, composed the way the launcher composes them, reach the
    files of an update tree laid out as `launcher-pack publish` writes it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="demo-tree-")
        cls.files = {
            "package/mod_vrak.zip": b"PK main package",
            "cocos/cocos/Orrincocos.zip": b"PK new-style package",
            "cocos/cocos/md5.txt": b'{"cocospcver":"1.0"}\n',
            "hotupdate.json": b'{"FirstVer":"1.0","UpdateItem":[]}\n',
        }
        for rel, data in cls.files.items():
            os.makedirs(os.path.dirname(os.path.join(cls.tmp, rel)), exist_ok=True)
            with open(os.path.join(cls.tmp, rel), "wb") as f:
                f.write(data)
        cls.updates = cls.tmp
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def get_url(self, url):
        parts = urllib.parse.urlsplit(url)
        self.assertEqual(parts.netloc, f"127.0.0.1:{self.port}", url)
        status, _, body = self.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        self.assertEqual(status, 200, url)
        return body

    def test_addresses_reach_the_published_files(self):
        self.control("cocospc?on=1", {})
        mod = self.get_json("/modlist.json")
        self.assertEqual(mod["cocospc"], 1)
        # The new-style path segment is the chosen server's; the demo's first server has one.
        suffix = self.get_json("/serverlist.json")["serverData"][0]["three_urlsuffix"]
        base, time_text = mod["cocospc_version_url"], mod["resVer_1st2dxPc"]
        cases = [(mod["resUrl_pc"], "package/mod_vrak.zip"),
                 (base + suffix + "/md5.txt" + time_text, "cocos/cocos/md5.txt"),
                 (base + suffix + "/Orrincocos.zip" + time_text, "cocos/cocos/Orrincocos.zip"),
                 (f"http://127.0.0.1:{self.port}/hotupdate.json", "hotupdate.json")]
        for url, rel in cases:
            with self.subTest(url):
                self.assertEqual(self.get_url(url), self.files[rel])


class CommandLineTest(unittest.TestCase):
    def test_starts_serves_logs_and_stops_on_sigterm(self):
        tmp = tempfile.mkdtemp(prefix="demo-backend-test-")
        self.addCleanup(shutil.rmtree, tmp, True)
        log_path = os.path.join(tmp, "backend.log")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "server.py"), "--port", "0",
                                 "--probe-base", "0", "--data", os.path.join(tmp, "data"),
                                 "--log", log_path, "--fault", "/backup2/modlist.json=notfound",
                                 "--cocospc"],
                                stdout=subprocess.PIPE, text=True)
        try:
            ready = ""
            deadline = time.monotonic() + 15
            while "ready" not in ready and time.monotonic() < deadline:
                ready = proc.stdout.readline()
            url = re.search(r"ready http://127\.0\.0\.1:(\d+)", ready)
            self.assertTrue(url, ready)
            port = int(url.group(1))
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("GET", "/backup2/modlist.json")
            resp = conn.getresponse()
            self.assertEqual(resp.status, 404)
            resp.read()
            conn.request("GET", "/modlist.json")
            self.assertEqual(json.loads(conn.getresponse().read())["cocospc"], 1)
            conn.close()
            self.assertTrue(os.path.exists(os.path.join(tmp, "data", "accounts.json")))
        finally:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(10), 0)
            proc.stdout.close()
        with open(log_path, encoding="utf-8") as f:
            log = f.read()
        self.assertIn("GET /backup2/modlist.json 404", log)
        self.assertIn("stopped", log)

    def test_refuses_an_address_outside_loopback(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "server.py"), "--host", "0.0.0.0",
                                 "--port", "0", "--probe-base", "0"], capture_output=True, text=True, timeout=15)
        self.assertEqual(result.returncode, 2)
        self.assertIn("127.0.0.0/8", result.stderr)


if __name__ == "__main__":
    unittest.main()
