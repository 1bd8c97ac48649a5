#!/usr/bin/env python3
"""Tests of the demo update tree: made with the given launcher-pack, served by the demo backend.

    python3 demo/updates/test_update_tree.py <launcher-pack>

What the launcher's update pass relies on: the hot-update list names the main package's
version and nothing else to fetch; the main package unpacks, by the launcher's own rules
(`launcher-pack unzip`), into a game directory where both client directories are recognised
(program, marker folder, libcrypto-1_1.dll); the new-style package holds that client alone;
the addresses of the backend's mod list reach those files.
"""

import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "backend"))

import server  # noqa: E402

LAUNCHER_PACK = None
SCRIPT = os.path.join(HERE, "make_update_tree.py")

# client folder, program, marker folder (with something in it)
CLIENTS = [("OrrinTamber", "GameClient.exe", "ui"), ("OrrinCoCos", "CocosPc_release.exe", "dev")]


def make_tree(out, *extra):
    return subprocess.run([sys.executable, SCRIPT, "--launcher-pack", LAUNCHER_PACK, "-o", out,
                           *extra], capture_output=True, text=True, timeout=120)


class UpdateTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="demo-update-tree-")
        cls.clients = os.path.join(cls.tmp, "clients")
        os.makedirs(cls.clients)
        cls.programs = {}
        for _, program, _ in CLIENTS:
            cls.programs[program] = f"MZ stand-in for {program}".encode()
            with open(os.path.join(cls.clients, program), "wb") as f:
                f.write(cls.programs[program])
        cls.tree = os.path.join(cls.tmp, "tree")
        done = make_tree(cls.tree, "--clients", cls.clients, "--first-ver", "1.2",
                         "--cocos-ver", "7")
        if done.returncode != 0:
            raise AssertionError(done.stderr + done.stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def unpack(self, package):
        target = tempfile.mkdtemp(prefix="game-", dir=self.tmp)
        done = subprocess.run([LAUNCHER_PACK, "unzip", os.path.join(self.tree, package), "-d", target],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return target

    def assert_client_directory(self, game, folder, program, marker):
        root = os.path.join(game, folder)
        self.assertTrue(os.path.isdir(os.path.join(root, marker)), f"{folder}/{marker}")
        self.assertTrue(os.listdir(os.path.join(root, marker)), f"{folder}/{marker} is empty")
        self.assertTrue(os.path.isfile(os.path.join(root, "libcrypto-1_1.dll")), folder)
        with open(os.path.join(root, program), "rb") as f:
            self.assertEqual(f.read(), self.programs[program])

    def test_hot_update_list_offers_the_main_package_version_only(self):
        with open(os.path.join(self.tree, "hotupdate.json"), encoding="utf-8") as f:
            hot = json.load(f)
        # No patch, launcher, configuration or items: the pass fetches the main package alone.
        self.assertEqual(hot, {"FirstVer": "1.2", "UpdateItem": []})
        with open(os.path.join(self.tree, "cocos", "cocos", "md5.txt"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"cocospcver": "7"})

    def test_packages_unpack_into_recognised_client_directories(self):
        game = self.unpack("package/mod_vrak.zip")
        for folder, program, marker in CLIENTS:
            with self.subTest(folder):
                self.assert_client_directory(game, folder, program, marker)
        game = self.unpack("cocos/cocos/Orrincocos.zip")
        self.assertEqual(os.listdir(game), ["OrrinCoCos"])
        self.assert_client_directory(game, *CLIENTS[1])

    def test_the_packages_are_the_same_from_one_build_to_the_next(self):
        again = os.path.join(self.tmp, "again")
        self.assertEqual(make_tree(again, "--clients", self.clients, "--first-ver", "1.2",
                                   "--cocos-ver", "7").returncode, 0)
        for rel in ("package/mod_vrak.zip", "cocos/cocos/Orrincocos.zip"):
            with open(os.path.join(self.tree, rel), "rb") as a, open(os.path.join(again, rel), "rb") as b:
                self.assertEqual(a.read(), b.read(), rel)

    def test_replaces_an_earlier_tree_but_no_other_folder(self):
        tree = os.path.join(self.tmp, "replaced")
        self.assertEqual(make_tree(tree, "--placeholder-clients").returncode, 0)
        stale = os.path.join(tree, "package", "old.zip")
        open(stale, "wb").close()
        self.assertEqual(make_tree(tree, "--placeholder-clients").returncode, 0)
        self.assertFalse(os.path.exists(stale))

        other = os.path.join(self.tmp, "other")
        os.makedirs(other)
        keep = os.path.join(other, "keep.txt")
        open(keep, "wb").close()
        done = make_tree(other, "--placeholder-clients")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("not an update tree", done.stderr)
        self.assertTrue(os.path.exists(keep))

    def test_mod_list_addresses_reach_the_tree(self):
        backend = server.Backend(port=0, probe_base=0, log=lambda _: None, updates=self.tree,
                                 cocospc=1)
        self.addCleanup(backend.close)

        def get(url):
            parts = urllib.parse.urlsplit(url)
            conn = http.client.HTTPConnection("127.0.0.1", backend.port, timeout=10)
            try:
                conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
                resp = conn.getresponse()
                return resp.status, resp.read()
            finally:
                conn.close()

        status, body = get(f"{backend.base_url}/modlist.json")
        mod = json.loads(body)
        self.assertEqual((status, mod["cocospc"]), (200, 1))
        _, body = get(f"{backend.base_url}/serverlist.json")
        suffix = json.loads(body)["serverData"][0]["three_urlsuffix"]
        new_style = mod["cocospc_version_url"] + suffix
        time_text = mod["resVer_1st2dxPc"]
        cases = [(mod["resUrl_pc"], "package/mod_vrak.zip"),
                 (new_style + "/md5.txt" + time_text, "cocos/cocos/md5.txt"),
                 (new_style + "/Orrincocos.zip" + time_text, "cocos/cocos/Orrincocos.zip"),
                 (f"{backend.base_url}/hotupdate.json", "hotupdate.json")]
        for url, rel in cases:
            with self.subTest(url):
                with open(os.path.join(self.tree, rel), "rb") as f:
                    self.assertEqual(get(url), (200, f.read()))


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit(__doc__)
    LAUNCHER_PACK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
