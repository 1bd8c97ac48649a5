"""Byte formats the launcher and its servers share.

The nonce-prefixed Blowfish format of the launcher's enciphered texts, the Base64 variant and
the six-bit coding of the game-protocol connection, the AES-enciphered message headers a game
server sends, and the answer to a probe's token challenge. Every function is a pure function of
its arguments (the nonce generator aside), so the probe server and the tests share them.
"""

import base64
import hashlib
import os
import struct
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    try:  # newer releases keep Blowfish apart from the recommended primitives
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish as _Blowfish
    except ImportError:
        _Blowfish = algorithms.Blowfish

BLOCK = 8
MAX_DIRECT_KEY = 56

# ---------------------------------------------------------------------------------------------
# Nonce-prefixed Blowfish


def blowfish_key(pass_phrase):
    """Key bytes of a pass phrase: its UTF-16LE bytes up to 56 bytes, else their SHA-1."""
    if not pass_phrase:
        raise ValueError("empty pass phrase")
    units = pass_phrase.encode("utf-16-le")
    if len(units) <= MAX_DIRECT_KEY:
        return units
    return hashlib.sha1(units).digest()


class _Block:
    """Raw single-block Blowfish; the chaining of the format is done by hand below."""

    def __init__(self, key):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            cipher = Cipher(_Blowfish(key), modes.ECB())
        self._enc = cipher.encryptor()
        self._dec = cipher.decryptor()

    def encrypt(self, block):
        return self._enc.update(block)

    def decrypt(self, block):
        return self._dec.update(block)


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def encrypt_bytes(plain, pass_phrase, nonce=None):
    key = blowfish_key(pass_phrase)
    if not plain:
        return b""
    nonce = os.urandom(BLOCK) if nonce is None else bytes(nonce)
    if len(nonce) != BLOCK:
        raise ValueError("nonce must be 8 bytes")
    bf = _Block(key)
    n = len(plain)
    out = bytearray(nonce)
    if n < BLOCK:
        reg = nonce
        for p in plain:
            c = p ^ bf.encrypt(reg)[0]
            out.append(c)
            reg = reg[1:] + bytes([c])
        return bytes(out)
    r = n % BLOCK
    whole = n - r
    prev = nonce
    # With a ragged tail the last whole block is held back: it is stolen into the tail.
    plain_cbc_end = whole if r == 0 else whole - BLOCK
    for i in range(0, plain_cbc_end, BLOCK):
        prev = bf.encrypt(_xor(plain[i:i + BLOCK], prev))
        out += prev
    if r == 0:
        return bytes(out)
    v = prev
    x = bf.encrypt(_xor(plain[whole - BLOCK:whole], v))
    z = plain[whole:] + x[r:]
    # The stolen block chains from V again, not from X.
    out += bf.encrypt(_xor(z, v))
    out += x[:r]
    return bytes(out)


def decrypt_bytes(cipher_text, pass_phrase):
    key = blowfish_key(pass_phrase)
    if len(cipher_text) <= BLOCK:
        return b""
    bf = _Block(key)
    nonce = cipher_text[:BLOCK]
    body = cipher_text[BLOCK:]
    n = len(body)
    out = bytearray()
    if n < BLOCK:
        reg = nonce
        for c in body:
            out.append(c ^ bf.encrypt(reg)[0])
            reg = reg[1:] + bytes([c])
        return bytes(out)
    r = n % BLOCK
    head = n if r == 0 else n - r - BLOCK
    prev = nonce
    for i in range(0, head, BLOCK):
        block = body[i:i + BLOCK]
        out += _xor(bf.decrypt(block), prev)
        prev = block
    if r == 0:
        return bytes(out)
    v = prev
    y = body[head:head + BLOCK]
    x_tail = body[head + BLOCK:]
    z = _xor(bf.decrypt(y), v)
    x = x_tail + z[r:]
    out += _xor(bf.decrypt(x), v)
    out += z[:r]
    return bytes(out)


def encrypt_text(text, pass_phrase, nonce=None):
    """Base64 (ASCII str) of the ciphertext of the text's UTF-16LE bytes."""
    data = encrypt_bytes(text.encode("utf-16-le"), pass_phrase, nonce)
    return base64.b64encode(data).decode("ascii")


def decrypt_text(b64, pass_phrase):
    plain = decrypt_bytes(base64.b64decode(b64), pass_phrase)
    if len(plain) % 2:
        plain = plain[:-1]  # an odd final byte cannot be a UTF-16 unit
    return plain.decode("utf-16-le", errors="replace")


# ---------------------------------------------------------------------------------------------
# Base64 variant and six-bit coding of the game protocol

CODER_ALPHABET = "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}"
_STD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_TO_CODER = str.maketrans(_STD_ALPHABET, CODER_ALPHABET)
_PAD = 64
_INVALID = 255
_DECODE = [_INVALID] * 256
for _i, _ch in enumerate(CODER_ALPHABET):
    _DECODE[ord(_ch)] = _i
_DECODE[ord("=")] = _PAD


def encode_coder_base64(data):
    return base64.b64encode(bytes(data)).decode("ascii").translate(_TO_CODER)


def decode_coder_base64(text, limit=None):
    """Decodes as the launcher does: never refuses, CR/LF between groups skipped."""
    if isinstance(text, str):
        text = text.encode("latin-1", errors="replace")
    out = bytearray()
    i = 0
    while i < len(text) and (limit is None or len(out) < limit):
        if text[i] in (13, 10):
            i += 1
            continue
        group = list(text[i:i + 4])
        x = [_DECODE[c] for c in group] + [_PAD] * (4 - len(group))
        i += 4
        out.append(((x[0] & 63) << 2 | (x[1] & 48) >> 4) & 255)
        if x[2] == _PAD:
            continue
        out.append(((x[1] & 15) << 4 | (x[2] & 60) >> 2) & 255)
        if x[3] == _PAD:
            continue
        out.append(((x[2] & 3) << 6 | (x[3] & 63)) & 255)
    return bytes(out if limit is None else out[:limit])


def encode_coder_text(text):
    return encode_coder_base64(text.encode("utf-8"))


def decode_coder_text(text):
    return decode_coder_base64(text).decode("utf-8", errors="replace")


def encode_six_bit(data):
    out = []
    rest = 0
    k = 0
    for b in data:
        out.append(chr(60 + ((rest | b >> (2 + k)) & 63)))
        rest = ((b << (6 - k)) & 0xFFFF) >> 2 & 63
        k += 2
        if k == 6:
            out.append(chr(60 + rest))
            rest = 0
            k = 0
    if k:
        out.append(chr(60 + rest))
    return "".join(out)


def decode_six_bit(text):
    """Inverse of encode_six_bit; characters outside "<".."{" count as 0."""
    values = [(ord(c) - 60) & 63 if 60 <= ord(c) <= 123 else 0 for c in text]
    out = bytearray()
    acc = 0
    bits = 0
    for v in values:
        acc = (acc << 6) | v
        bits += 6
        if bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 255)
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Message records

_RECORD = struct.Struct("<iHHHH")


def pack_message(recog=0, ident=0, param=0, tag=0, series=0):
    return _RECORD.pack(recog, ident, param, tag, series)


def unpack_message(data):
    recog, ident, param, tag, series = _RECORD.unpack(bytes(data[:12]))
    return {"recog": recog, "ident": ident, "param": param, "tag": tag, "series": series}


def encode_default_message(**fields):
    """The launcher's outgoing form: the record's six-bit text, 16 characters."""
    return encode_six_bit(pack_message(**fields))


def coder_key(pass_word):
    """AES-128 key of a coder pass word: its first 16 single-byte characters, zero padded."""
    raw = pass_word.encode("latin-1") if isinstance(pass_word, str) else bytes(pass_word)
    return raw[:16].ljust(16, b"\0")


def encode_server_header(pass_word, **fields):
    """A server's 44-character header: the record in a 32-byte buffer whose two 16-byte halves
    are each AES-128 enciphered on their own, then written with the Base64 variant."""
    buf = pack_message(**fields).ljust(32, b"\0")
    enc = Cipher(algorithms.AES(coder_key(pass_word)), modes.ECB()).encryptor()
    return encode_coder_base64(enc.update(buf) + enc.finalize())


def decode_server_header(pass_word, text):
    buf = decode_coder_base64(text, limit=32).ljust(32, b"\0")
    dec = Cipher(algorithms.AES(coder_key(pass_word)), modes.ECB()).decryptor()
    return unpack_message(dec.update(buf) + dec.finalize())


# ---------------------------------------------------------------------------------------------
# Probe token challenge


def md5_upper(data):
    return hashlib.md5(data).hexdigest().upper()


def challenge_digest(token):
    """MD5 of MD5 of the token, each written as 32 upper-case hexadecimal digits."""
    return md5_upper(md5_upper(token.encode("latin-1")).encode("ascii"))


def challenge_frame(token, k2, nonce=None):
    """The frame a probe sends on connection: "#" + coder text of the token enciphered under K2
    + "!"."""
    return "#" + encode_coder_text(encrypt_text(token, k2, nonce)) + "!"


def answer_body(token, k1, nonce=None):
    """What the launcher puts between its sequence digit and "!" in reply to a challenge."""
    return encode_coder_text(encrypt_text(challenge_digest(token), k1, nonce))


def read_answer(body, k1):
    """The digest the launcher's answer body carries, or None when it cannot be read."""
    try:
        return decrypt_text(decode_coder_text(body), k1)
    except (ValueError, UnicodeError):
        return None
