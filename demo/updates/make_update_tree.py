#!/usr/bin/env python3
"""Builds the demo update tree that the demo backend serves (`server.py --updates TREE`).

    make_update_tree.py --clients DIR --launcher-pack PATH -o TREE
                        [--base-url URL] [--first-ver V] [--cocos-ver V] [--cocos-suffix S]
                        [--items] [--patch-ver V] [--launcher EXE] [--config-manifest JSON]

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

With the optional flags the tree also offers what the update journey plays through:

  --items                   system/notice.txt (a plain file for the game directory),
                            background/$sound/voice.zip (a ZIP for the resource folder's sound\:
                            voice/hello.txt and readme.txt), ondemand/maps/map01.txt (registered
                            for fetching on demand)
  --patch-ver V             patch/mod_vrak_patch.zip: OrrinTamber\patch.txt, at version V
  --launcher EXE            launcher/Login.exe: a newer launcher (the build's LoginNext.exe)
  --config-manifest JSON    config/Login.dat: a newer companion file, built by launcher-pack from
                            that manifest with "sReserved" set to CONFIG_MARK

Every package is first checked with `launcher-pack unzip`, the launcher's own reader and rules.
An existing TREE is replaced only when it is an earlier tree (it holds hotupdate.json).
"""

import argparse
import json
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

# The optional update items: (place in the publish folder, members or None for a plain file,
# bytes of a plain file). Their bytes are fixed, so a test knows what an installed file holds.
ITEM_NOTICE = b"Notice of the demo update: installed before the game starts.\r\n"
ITEM_VOICE = [("voice/hello.txt", b"Voice pack of the demo: hello.\r\n"),
              ("readme.txt", b"Voice pack of the demo, fetched in the background.\r\n")]
ITEM_MAP = b"Map 01 of the demo, fetched when the game asks for it.\r\n"
PATCH_MEMBERS = [(f"{CLASSIC}/patch.txt", b"Demo patch on top of the main package.\r\n")]
# What tells the newer companion file from the build's own.
CONFIG_MARK = "demo update: newer companion file"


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


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def add_plain_items(folder):
    write_file(os.path.join(folder, "system", "notice.txt"), ITEM_NOTICE)
    write_file(os.path.join(folder, "ondemand", "maps", "map01.txt"), ITEM_MAP)


def newer_companion(manifest_path, launcher_pack, work, target):
    """Builds a companion file from the manifest with CONFIG_MARK in its reserved text; the
    manifest's relative paths keep pointing where they did."""
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    base = os.path.dirname(os.path.abspath(manifest_path))
    if manifest.get("skin"):
        manifest["skin"] = os.path.join(base, manifest["skin"])
    for entry in manifest.get("files", []):
        entry["source"] = os.path.join(base, entry["source"])
    manifest["sReserved"] = CONFIG_MARK
    changed = os.path.join(work, "newer-manifest.json")
    with open(changed, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=2)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    run([launcher_pack, "build", changed, "-o", target])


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
    ap.add_argument("--items", action="store_true",
                    help="add the system, background and on-demand items")
    ap.add_argument("--patch-ver", help="add the patch at this version")
    ap.add_argument("--launcher", help="a newer Login.exe to offer")
    ap.add_argument("--config-manifest", help="manifest of a newer companion file to offer")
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
        versions = ["--first-ver", args.first_ver, "--cocos-ver", args.cocos_ver]
        if args.patch_ver:
            packages.append((os.path.join(folder, "patch", "mod_vrak_patch.zip"), PATCH_MEMBERS))
            versions += ["--patch-ver", args.patch_ver]
        if args.items:
            add_plain_items(folder)
            packages.append((os.path.join(folder, "background", "$sound", "voice.zip"), ITEM_VOICE))
        for i, (path, members) in enumerate(packages):
            write_zip(path, members)
            run([args.launcher_pack, "unzip", path, "-d", os.path.join(work, f"check{i}")])
        if args.launcher:
            os.makedirs(os.path.join(folder, "launcher"))
            shutil.copyfile(args.launcher, os.path.join(folder, "launcher", "Login.exe"))
        if args.config_manifest:
            newer_companion(args.config_manifest, args.launcher_pack, work,
                            os.path.join(folder, "config", "Login.dat"))
        printed = run([args.launcher_pack, "publish", folder, "-o", out, "--base-url", args.base_url,
                       *versions])
    sys.stdout.write(printed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
