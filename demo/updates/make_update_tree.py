#!/usr/bin/env python3
"""Builds the demo update tree that the demo backend serves (`server.py --updates TREE`).

    make_update_tree.py --clients DIR --launcher-pack PATH -o TREE
                        [--base-url URL] [--first-ver V] [--cocos-ver V] [--cocos-suffix S]

DIR holds the demo game clients GameClient.exe and CocosPc_release.exe (the mingw build's
demo/game_client); `--placeholder-clients` puts small stand-in files there instead, for tests
that never run them. The tree is what `launcher-pack publish` makes of:

  package/mod_vrak.zip            the main package: OrrinTamber\\ (GameClient.exe, ui\\,
                                  libcrypto-1_1.dll) and OrrinCoCos\\ (CocosPc_release.exe, dev\\,
                                  libcrypto-1_1.dll); the DLLs are placeholders that only mark a
                                  client directory
  cocos/<suffix>/Orrincocos.zip   the new-style client's package: OrrinCoCos\\ alone
  cocos/<suffix>/md5.txt          {"cocospcver": V}
  hotupdate.json                  the hot-update list: "FirstVer" and no update items

Every package is first checked with `launcher-pack unzip`, the launcher's own reader and rules.
An existing TREE is replaced only when it is an earlier tree (it holds hotupdate.json).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

# Fixed member times keep the packages byte for byte the same from one build to the next.
MEMBER_TIME = (2024, 6, 1, 0, 0, 0)
PLACEHOLDER_DLL = b"Demo placeholder: its presence marks a game client directory.\r\n"

CLASSIC = "OrrinTamber"
NEW_STYLE = "OrrinCoCos"


def client_members(clients, placeholder):
    """(member name, bytes) of both client folders, per folder."""
    def program(name):
        if placeholder:
            return f"placeholder for {name}\r\n".encode()
        with open(os.path.join(clients, name), "rb") as f:
            return f.read()

    classic = [
        (f"{CLASSIC}/GameClient.exe", program("GameClient.exe")),
        (f"{CLASSIC}/ui/readme.txt", b"Interface resources of the demo classic client.\r\n"),
        (f"{CLASSIC}/libcrypto-1_1.dll", PLACEHOLDER_DLL),
    ]
    new_style = [
        (f"{NEW_STYLE}/CocosPc_release.exe", program("CocosPc_release.exe")),
        (f"{NEW_STYLE}/dev/readme.txt", b"Resources of the demo new-style client.\r\n"),
        (f"{NEW_STYLE}/libcrypto-1_1.dll", PLACEHOLDER_DLL),
    ]
    return classic, new_style


def write_zip(path, members):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, MEMBER_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"make_update_tree: {' '.join(command)} failed:\n{done.stderr}{done.stdout}")
    return done.stdout


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--clients", help="folder holding GameClient.exe and CocosPc_release.exe")
    src.add_argument("--placeholder-clients", action="store_true",
                     help="stand-in files instead of the programs")
    ap.add_argument("--launcher-pack", required=True, help="the native launcher-pack program")
    ap.add_argument("-o", "--out", required=True, help="the tree to write")
    ap.add_argument("--base-url", default="http://127.0.0.1:8080",
                    help="where the tree is served (default http://127.0.0.1:8080)")
    ap.add_argument("--first-ver", default="1.0", help="version of the main package")
    ap.add_argument("--cocos-ver", default="1.0", help="version of the new-style package")
    ap.add_argument("--cocos-suffix", default="cocos",
                    help="the servers' three_urlsuffix (default cocos)")
    args = ap.parse_args(argv)

    out = os.path.abspath(args.out)
    if os.path.exists(out):
        if os.listdir(out) and not os.path.isfile(os.path.join(out, "hotupdate.json")):
            raise SystemExit(f"make_update_tree: {out} is not an update tree; not replacing it")
        shutil.rmtree(out)

    classic, new_style = client_members(args.clients, args.placeholder_clients)
    with tempfile.TemporaryDirectory(prefix="demo-updates-") as work:
        folder = os.path.join(work, "in")
        packages = [
            (os.path.join(folder, "package", "mod_vrak.zip"), classic + new_style),
            (os.path.join(folder, "cocos", args.cocos_suffix, "Orrincocos.zip"), new_style),
        ]
        for i, (path, members) in enumerate(packages):
            write_zip(path, members)
            run([args.launcher_pack, "unzip", path, "-d", os.path.join(work, f"check{i}")])
        printed = run([args.launcher_pack, "publish", folder, "-o", out, "--base-url", args.base_url,
                       "--first-ver", args.first_ver, "--cocos-ver", args.cocos_ver])
    sys.stdout.write(printed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
