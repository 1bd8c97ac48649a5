"""The demo account service: signed JSON requests, accounts, SMS codes, tokens, identification.

Every request is checked in one order (encoding, JSON, compact form, fields, appid, signature,
game id) and refused with an answer whose "msg" the launcher shows. Answers always carry
"code" (200 when accepted) and "msg"; success messages contain "成功", refusals never do.
The state lives in one JSON file written atomically; passwords are kept as PBKDF2 hashes,
tokens as SHA-256 digests and identity numbers not at all (only a digest and the birth date).
"""

import copy
import datetime
import hashlib
import hmac
import json
import os
import secrets
import tempfile
import threading
import time

MAX_BODY = 64 * 1024
TOKEN_LIFETIME = 2 * 3600
SMS_LIFETIME = 300
SMS_ATTEMPTS = 5
SMS_PER_WINDOW = 5
SMS_WINDOW = 600
PBKDF2_ROUNDS = 50_000

S, N = "string", "number"
FIELDS = {
    "/api/user/login": {"username": S, "password": S, "game_id": N, "appid": N, "device_id": S,
                        "promote_id": S, "_device_info": S},
    "/api/user/sendsms": {"phone": S, "game_id": N, "appid": N},
    "/api/user/phoneReg": {"phone": S, "code": N, "game_id": N, "appid": N, "question": S,
                           "answer": S},
    "/api/user/phoneLogin": {"phone": S, "code": N, "game_id": N, "appid": N},
    "/api/user/identification": {"name": S, "idcard": S, "game_id": N, "appid": N},
}

# ---------------------------------------------------------------------------------------------
# Wire form


class Refused(Exception):
    """A request the service will not act on; `reason` goes to the log, `msg` to the player."""

    def __init__(self, status, code, msg, reason):
        super().__init__(reason)
        self.status = status
        self.code = code
        self.msg = msg
        self.reason = reason


def _compact_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\0", "\\u0000") + '"'


def compact_json(value):
    """The launcher's compact JSON: no blanks between tokens; only the double quote, the
    backslash and NUL escaped; every other character written as itself."""
    if isinstance(value, dict):
        return "{" + ",".join(_compact_string(k) + ":" + compact_json(v) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(compact_json(v) for v in value) + "]"
    if isinstance(value, str):
        return _compact_string(value)
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    return json.dumps(value)


def sign_text(params):
    """name=value pairs joined by "&", names in case-insensitive order, values as plain text."""
    parts = []
    for name in sorted(params, key=lambda n: (n.lower(), n)):
        value = params[name]
        if isinstance(value, bool) or not isinstance(value, (str, int)):
            raise TypeError(f"{name} is neither text nor an integer")
        parts.append(f"{name}={value}")
    return "&".join(parts)


def sign(params, app_key):
    text = sign_text(params)
    return hmac.new(app_key.encode("utf-8"), text.encode("utf-8"), hashlib.sha1).hexdigest()


def _no_duplicates(pairs):
    names = [k for k, _ in pairs]
    if len(set(names)) != len(names):
        raise ValueError("duplicate member")
    return dict(pairs)


def parse_request(path, body, apps):
    """Checks a request body; returns (app, params without "sign") or raises Refused."""
    spec = FIELDS[path]
    if len(body) > MAX_BODY:
        raise Refused(413, 413, "请求过大", "body too large")
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(400, 400, "请求必须是UTF-8编码的JSON", "body is not UTF-8")
    try:
        obj = json.loads(text, strict=False, object_pairs_hook=_no_duplicates)
    except ValueError:
        raise Refused(400, 400, "请求不是有效的JSON", "body is not JSON")
    if not isinstance(obj, dict):
        raise Refused(400, 400, "请求不是JSON对象", "body is not a JSON object")
    if compact_json(obj) != text:
        raise Refused(400, 400, "请求JSON格式不规范", "body is not compact JSON")
    expected = set(spec) | {"sign"}
    if set(obj) != expected:
        odd = sorted(set(obj) ^ expected)
        raise Refused(400, 400, "请求参数错误", "fields missing or unexpected: " + ",".join(odd))
    for name, kind in spec.items():
        value = obj[name]
        ok = isinstance(value, str) if kind == S else (isinstance(value, int) and not isinstance(value, bool))
        if not ok:
            raise Refused(400, 400, "请求参数错误", f"field {name} is not a {kind}")
    signature = obj.pop("sign")
    app = apps.get(obj["appid"])
    if app is None:
        raise Refused(403, 403, "应用ID无效", f"appid {obj['appid']} unknown")
    if not isinstance(signature, str) or not hmac.compare_digest(signature, sign(obj, app["app_key"])):
        raise Refused(403, 403, "签名校验失败", "signature does not verify")
    if obj["game_id"] != app["game_id"]:
        raise Refused(403, 403, "游戏ID无效", f"game_id {obj['game_id']} not this app's")
    return app, obj


# ---------------------------------------------------------------------------------------------
# Identity numbers

_WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]


def id_birth_date(number):
    """Birth date of a valid 18-character resident identity number, else None."""
    if len(number) != 18 or not number[:17].isascii() or not number[:17].isdigit():
        return None
    r = sum(int(d) * w for d, w in zip(number[:17], _WEIGHTS)) % 11
    check = (12 - r) % 11
    if number[17] != ("X" if check == 10 else str(check)):
        return None
    try:
        birth = datetime.date(int(number[6:10]), int(number[10:12]), int(number[12:14]))
    except ValueError:
        return None
    if birth > datetime.date.today() or birth.year < 1900:
        return None
    return birth


def is_adult(birth, today=None):
    today = today or datetime.date.today()
    years = today.year - birth.year - ((today.month, today.day) < (birth.month, birth.day))
    return years >= 18


# ---------------------------------------------------------------------------------------------
# State


def hash_password(password, salt=None, rounds=PBKDF2_ROUNDS):
    salt = salt or secrets.token_bytes(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, rounds)
    return {"salt": salt.hex(), "rounds": rounds, "hash": digest.hex()}


def check_password(record, password):
    if not record:
        return False
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(record["salt"]),
                                 record["rounds"])
    return hmac.compare_digest(digest.hex(), record["hash"])


def _digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".accounts-", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=False, indent=1)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    dir_fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(dir_fd)
    finally:
        os.close(dir_fd)


class AccountService:
    def __init__(self, state_path, apps, log, clock=time.time):
        self.path = state_path
        self.apps = {a["appid"]: a for a in apps}
        self.log = log
        self.clock = clock
        self._lock = threading.Lock()
        with open(state_path, encoding="utf-8") as f:
            self.state = json.load(f)
        self._seed = copy.deepcopy(self.state)

    def reset(self):
        with self._lock:
            self.state = copy.deepcopy(self._seed)
            self._save()

    def _save(self):
        now = self.clock()
        self.state["tokens"] = {k: v for k, v in self.state["tokens"].items() if v["expires"] > now}
        write_atomically(self.path, self.state)

    def _account(self, key, value):
        for acc in self.state["accounts"]:
            if acc.get(key) == value:
                return acc
        return None

    def sms_code(self, phone):
        with self._lock:
            entry = self.state["sms"].get(phone)
            return entry["code"] if entry else None

    # Entry point: returns (HTTP status, answer object, log note).
    def handle(self, path, body, headers):
        try:
            app, params = parse_request(path, body, self.apps)
        except Refused as r:
            return r.status, {"code": r.code, "msg": r.msg}, f"sign refused: {r.reason}"
        op = {
            "/api/user/login": self._login,
            "/api/user/sendsms": self._sendsms,
            "/api/user/phoneReg": self._phone_reg,
            "/api/user/phoneLogin": self._phone_login,
            "/api/user/identification": self._identification,
        }[path]
        with self._lock:
            answer, note = op(params, headers)
        return 200, answer, "sign verified; " + note

    @staticmethod
    def _fail(code, msg):
        return {"code": code, "msg": msg}

    def _login_answer(self, acc):
        token = secrets.token_hex(24)
        self.state["tokens"][_digest(token)] = {"uid": acc["uid"],
                                                "expires": self.clock() + TOKEN_LIFETIME}
        self._save()
        data = {"uid": acc["uid"], "token": token, "age_status": acc["age_status"]}
        if acc.get("small_list") is not None:
            data["ext"] = {"username": acc["username"], "uid": acc["uid"],
                           "small_list": acc["small_list"], "extra_param": "",
                           "user_birthday": "", "user_certification": acc["age_status"]}
        return {"code": 200, "msg": "登录成功", "data": data}

    def _login(self, p, headers):
        acc = self._account("username", p["username"])
        # One message for an unknown name and a wrong password: the answer must not tell
        # which names exist.
        if acc is None or not check_password(acc.get("password"), p["password"]):
            return self._fail(1001, "账号或密码错误"), f"login refused for {p['username']!r}"
        return self._login_answer(acc), f"login ok {acc['username']} age_status {acc['age_status']}"

    @staticmethod
    def _valid_phone(phone):
        return len(phone) == 11 and phone.isascii() and phone.isdigit() and phone[0] == "1"

    def _sendsms(self, p, headers):
        phone = p["phone"]
        if not self._valid_phone(phone):
            return self._fail(1002, "手机号格式错误"), "sms refused: bad phone number"
        now = self.clock()
        entry = self.state["sms"].get(phone)
        recent = [t for t in (entry or {}).get("history", []) if t > now - SMS_WINDOW]
        if len(recent) >= SMS_PER_WINDOW:
            return self._fail(1003, "短信发送过于频繁,请稍后再试"), f"sms refused: too many for {phone}"
        # No leading zero: the launcher sends the code as a number.
        code = str(secrets.randbelow(900000) + 100000)
        self.state["sms"][phone] = {"code": code, "expires": now + SMS_LIFETIME, "attempts": 0,
                                    "history": recent + [now]}
        self._save()
        self.log(f"SMS to {phone}: code {code} (demo: printed instead of sent)")
        return {"code": 200, "msg": "短信发送成功"}, f"sms sent to {phone}"

    def _take_code(self, phone, code):
        """True when `code` is the live code of `phone`; a used code is gone, and so is one
        after too many wrong tries."""
        entry = self.state["sms"].get(phone)
        if not entry or entry["expires"] < self.clock():
            return False
        if str(code) == entry["code"]:
            del self.state["sms"][phone]
            return True
        entry["attempts"] += 1
        if entry["attempts"] >= SMS_ATTEMPTS:
            del self.state["sms"][phone]
        self._save()
        return False

    def _phone_reg(self, p, headers):
        phone = p["phone"]
        if not self._valid_phone(phone):
            return self._fail(1002, "手机号格式错误"), "register refused: bad phone number"
        if self._account("phone", phone) or self._account("username", phone):
            return self._fail(1004, "该手机号已存在"), f"register refused: {phone} taken"
        if not self._take_code(phone, p["code"]):
            return self._fail(1005, "验证码错误或已过期"), f"register refused: code wrong for {phone}"
        uid = str(self.state["next_uid"])
        self.state["next_uid"] += 1
        self.state["accounts"].append({"uid": uid, "username": phone, "phone": phone,
                                       "password": None, "age_status": 0})
        self._save()
        return ({"code": 200, "msg": "注册成功",
                 "data": {"ext": {"username": phone, "small_id": 0, "uid": uid}}},
                f"registered {phone} uid {uid}")

    def _phone_login(self, p, headers):
        phone = p["phone"]
        acc = self._account("phone", phone)
        if acc is None:
            self._take_code(phone, p["code"])
            return self._fail(1006, "该手机号未注册"), f"phone login refused: {phone} unknown"
        if not self._take_code(phone, p["code"]):
            self._save()
            return self._fail(1005, "验证码错误或已过期"), f"phone login refused: code wrong for {phone}"
        return self._login_answer(acc), f"phone login ok {acc['username']} age_status {acc['age_status']}"

    def _identification(self, p, headers):
        token = headers.get("X-Token") or ""
        entry = self.state["tokens"].get(_digest(token)) if token else None
        if entry is None or entry["expires"] < self.clock():
            return self._fail(401, "登录已失效,请重新登录"), "identification refused: token missing or invalid"
        acc = self._account("uid", entry["uid"])
        if acc is None:
            return self._fail(401, "登录已失效,请重新登录"), "identification refused: account gone"
        name = p["name"].strip()
        birth = id_birth_date(p["idcard"].strip())
        if not (1 <= len(name) <= 30) or birth is None:
            return self._fail(400, "姓名或身份证号码无效"), f"identification refused for {acc['username']}: invalid identity"
        if acc["age_status"] != 0:
            return self._fail(409, "该账号已完成实名认证"), f"identification refused for {acc['username']}: already done"
        acc["age_status"] = 2 if is_adult(birth) else 3
        acc["identity"] = {"id_sha256": _digest(p["idcard"].strip()), "birth": birth.isoformat()}
        self._save()
        return ({"code": 200, "msg": "实名认证成功", "data": {"age_status": acc["age_status"]}},
                f"identified {acc['username']} age_status {acc['age_status']}")
