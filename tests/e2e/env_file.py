#!/usr/bin/env python3
"""Writes a client environment file "env.json" as the launcher does: the marker "xqLy1AgN" and
the XXTEA (Corrected Block TEA) ciphertext of the UTF-8 text under the environment key, the
text packed into little-endian words, zero-padded, with one more word holding its length.

    env_file.py <target> '<json text>'

An independent coding of the file for the end-to-end tests: the demo game client deciphers it
with the launcher's own code, so the two must agree.
"""
import struct
import sys

MARKER = b"xqLy1AgN"
KEY = struct.unpack("<4I", b"Qm7Tz2Wb9K" + bytes(6))
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def xxtea_encrypt(v):
    n = len(v)
    if n < 2:
        return v
    rounds = 6 + 52 // n
    total = 0
    z = v[n - 1]
    for _ in range(rounds):
        total = (total + DELTA) & MASK
        e = (total >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (KEY[(p & 3) ^ e] ^ z))
            v[p] = (v[p] + mx) & MASK
            z = v[p]
    return v


def encipher(text):
    data = text.encode("utf-8")
    if not data:
        return MARKER
    padded = data + bytes(-len(data) % 4)
    words = list(struct.unpack(f"<{len(padded) // 4}I", padded)) + [len(data)]
    return MARKER + struct.pack(f"<{len(words)}I", *xxtea_encrypt(words))


# A published vector of the launcher's own tests: five bytes make three words.
assert encipher("hello")[8:].hex().upper() == "0ADFFACA0904B097AA33A5CC"

if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(encipher(sys.argv[2]))
