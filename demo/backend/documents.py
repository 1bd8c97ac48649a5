"""The JSON documents the demo operator serves: the mod list and the server list.

Both are built per request from the addresses the backend actually listens on, so a test that
starts it on free ports gets documents that point back at that same instance.
"""

# What each demo server is for, by name; the probe server opens a listener for each role that
# has one (see probe.py).
SERVERS = [
    # name, group tag, srvid, mainsrvid, state, role, srvcocospc
    ("奥林一服", 1, 1, 1, 2, "probe", 2),
    ("奥林二服(代理端口)", 1, 2, 2, 1, "proxy", 1),
    ("奥林三服(维护)", 2, 3, 3, 4, "maintenance", 1),
    ("奥林四服(白名单)", 2, 4, 4, 5, "whitelist", 1),
    ("奥林五服(代理已停)", 3, 5, 5, 3, "down", 0),
]

GROUPS = [
    {"tag": 1, "hide": 0, "name": "一区·推荐"},
    {"tag": 2, "hide": 0, "name": "二区"},
    {"tag": 3, "hide": 0, "name": "三区"},
    # A group without servers: the launcher keeps it but shows no area for it.
    {"tag": 9, "hide": 1, "name": "空区"},
]

GAME_ID = "1001"

# Where an update tree made by `launcher-pack publish` keeps the main package and the new-style
# client's per-suffix folders (demo/updates/make_update_tree.py makes the demo's).
MAIN_PACKAGE_PATH = "/package/mod_vrak.zip"
COCOS_VERSION_PATH = "/cocos/"
COCOS_SUFFIX = "cocos"


def mod_list(base_url, cocospc=0):
    """`cocospc` 1 makes the new-style client the launcher's default."""
    return {
        "resURL": base_url + "/res/",
        "resVer": "20240601",
        "refer": base_url + "/",
        "urlsuffix": 0,
        "currVersion": 1,
        "reviewVersion": 0,
        "resUrl_pc": base_url + MAIN_PACKAGE_PATH,
        "cocospc": cocospc,
        "pc_version_url": base_url + "/client/",
        "pc_urlsuffix": "pc",
        "resVer_1stPc": "?v=1",
        "cocospc_version_url": base_url + COCOS_VERSION_PATH,
        "resVer_1st2dxPc": "?v=1",
        "three_urlsuffix": COCOS_SUFFIX,
        "modData": [{
            "id": "1",
            "name": "奥林传说",
            "logo": base_url + "/static/logo.png",
            "srvlist": base_url + "/serverlist.json",
            "gameid": GAME_ID,
            "winURL": base_url + "/",
            "noticeURL": base_url + "/notice.html",
            "homeURL": base_url + "/",
            "helpURL": base_url + "/help.html",
            "verifyURL": "",
            "subMod": [{
                "id": "101",
                "logo_mini": {"url": base_url + "/static/logo_mini.png", "name": "logo_mini.png"},
            }],
        }],
    }


def server_list(base_url, ports, whitelist):
    """`ports` maps a server role to (game port, proxy port or None)."""
    data = []
    for name, tag, srvid, mainsrvid, state, role, cocos in SERVERS:
        port, proxy = ports[role]
        data.append({
            "tag": tag,
            "mainsrvid": mainsrvid,
            "srvcocospc": cocos,
            # Every demo server sits behind a "protection proxy" on loopback: the host names the
            # launcher builds from srvRoot are never resolved for the probe then.
            "srvip": "127.0.0.1",
            "srvid": str(srvid),
            "srvname": name,
            "port": str(port),
            "beta": "0",
            "state": str(state),
            "urlsuffix": "",
            "proxyport": "" if proxy is None else str(proxy),
            "pc_urlsuffix": "pc",
            "three_urlsuffix": COCOS_SUFFIX,
            "name_color": "#FFFFFF",
        })
    return {
        "resURL": base_url + "/res/",
        "sceneURL": base_url + "/scene/",
        "gmResURL": base_url + "/gmres/",
        "gmPcResURL": base_url + "/gmres/pc/",
        "gmResVerWin": "1",
        "resURL_win": base_url + "/res/win/",
        "resVerPc": "1",
        "resVer": "20240601",
        "refer": base_url + "/",
        "srvRoot": "demo.localhost",
        "serverGroup": GROUPS,
        "whitelist": list(whitelist),
        "custom": {
            "hideCopyright": 0,
            "copyright1_pc": "奥林工作室 演示服务器",
            "copyright2_pc": "仅供测试",
            "agetipsImage": {"visible": 1, "clickTips": "本游戏适合18岁以上玩家"},
        },
        "serverData": data,
    }


def ip_page(address):
    """The public-IP echo page: the launcher takes the text between the first <h2> and </h2>."""
    return ("<html><head><title>Your IP</title></head><body>"
            f"<h1>Your IP address</h1><h2>{address}</h2></body></html>")
