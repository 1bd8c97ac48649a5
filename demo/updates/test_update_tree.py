#!/usr/bin/env python3
"""Tests of the demo update tree: made with the given launcher-pack, served by the demo backend.

    python3 demo/updates/test_update_tree.py <launcher-pack>

What the launcher's update pass relies on: the hot-update list names the main package's
version and nothing else to fetch; the main package unpacks, by the launcher's own rules
(`launcher-pack unzip`), into a game directory where both client directories are recognised
(program, marker folder, libcrypto-1_1.dll); the new-style package holds that client alone;
the addresses of the backend's mod list reach those files. With the optional flags: one item of
each type (a plain file, a ZIP under "$", one on demand), the patch, a newer launcher and a newer
companion file, each with the MD5 of what is served.
"""

import hashlib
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

sys.path.insert(0, HERE)
import make_update_tree  # noqa: E402

LAUNCHER_PACK = None
SCRIPT = os.path.join(HERE, "make_update_tree.py")
MANIFEST = os.path.join(HERE, "..", "manifest.json")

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


class FullUpdateTreeTest(unittest.TestCase):
    """The tree with every optional flag: what the update journey serves in its last stage."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="demo-update-tree-full-")
        cls.launcher = os.path.join(cls.tmp, "LoginNext.exe")
        with open(cls.launcher, "wb") as f:
            f.write(b"MZ stand-in for a newer launcher")
        cls.tree = os.path.join(cls.tmp, "tree")
        done = make_tree(cls.tree, "--placeholder-clients", "--items", "--patch-ver", "2",
                         "--launcher", cls.launcher, "--config-manifest", MANIFEST)
        if done.returncode != 0:
            raise AssertionError(done.stderr + done.stdout)
        with open(os.path.join(cls.tree, "hotupdate.json"), encoding="utf-8") as f:
            cls.hot = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def served(self, url):
        prefix = "http://127.0.0.1:8080/"
        self.assertTrue(url.startswith(prefix), url)
        return os.path.join(self.tree, urllib.parse.unquote(url[len(prefix):]))

    def md5(self, path):
        with open(path, "rb") as f:
            return hashlib.md5(f.read()).hexdigest().upper()

    def test_items_one_of_each_type_with_the_md5_of_what_is_served(self):
        expected = [  # Path, FileName, Zip, DownType
            ("", "notice.txt", 0, 0),
            ("$sound", "voice.zip", 1, 1),
            ("maps", "map01.txt", 0, 2),
        ]
        items = self.hot["UpdateItem"]
        self.assertEqual([(i["Path"], i["FileName"], i["Zip"], i["DownType"]) for i in items],
                         expected)
        for item in items:
            with self.subTest(item["FileName"]):
                self.assertEqual(item["Md5"], self.md5(self.served(item["Url"])))
        with open(self.served(items[0]["Url"]), "rb") as f:
            self.assertEqual(f.read(), make_update_tree.ITEM_NOTICE)

    def test_zip_item_and_patch_unpack_by_the_launchers_rules(self):
        cases = [("background/$sound/voice.zip", make_update_tree.ITEM_VOICE),
                 ("patch/mod_vrak_patch.zip", make_update_tree.PATCH_MEMBERS)]
        for rel, members in cases:
            with self.subTest(rel):
                target = tempfile.mkdtemp(dir=self.tmp)
                done = subprocess.run([LAUNCHER_PACK, "unzip", os.path.join(self.tree, rel), "-d",
                                       target], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                for name, data in members:
                    with open(os.path.join(target, *name.split("/")), "rb") as f:
                        self.assertEqual(f.read(), data)
        self.assertEqual(self.hot["FPathUrlVer"], "2")
        self.assertTrue(os.path.isfile(self.served(self.hot["FPathUrl"])))

    def test_launcher_and_companion_file_are_offered_with_their_md5(self):
        self.assertEqual((self.hot["LoginVerFile"], self.hot["LoginVerZip"]), ("Login.exe", 0))
        launcher = self.served(self.hot["LoginURL"])
        with open(launcher, "rb") as a, open(self.launcher, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(self.hot["LoginVerMD5"], self.md5(launcher))
        self.assertEqual((self.hot["DatVerFile"], self.hot["DatVerZip"]), ("Login.dat", 0))
        companion = self.served(self.hot["DatURL"])
        self.assertEqual(self.hot["DatVerMD5"], self.md5(companion))
        # A companion file the launcher reads, told apart from the build's own by its record.
        done = subprocess.run([LAUNCHER_PACK, "inspect", companion], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(make_update_tree.CONFIG_MARK, done.stdout)
        self.assertIn("奥林传说", done.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit(__doc__)
    LAUNCHER_PACK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
