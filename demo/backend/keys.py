#!/usr/bin/env python3
"""Prints the launcher's stored forms of the probe keys: each plain key enciphered with the
master phrase, as the launcher's build settings hold them. A fresh nonce gives different texts
on every run; any of them deciphers to the same key."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec  # noqa: E402

KEYS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_keys.json")


def load(path=KEYS_FILE):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    keys = load(sys.argv[1] if len(sys.argv) > 1 else KEYS_FILE)
    phrase = keys["master_phrase"]
    for name in ("probe_answer_key_K1", "probe_challenge_key_K2"):
        print(f"{name} {codec.encrypt_text(keys[name], phrase)}")


if __name__ == "__main__":
    main()
