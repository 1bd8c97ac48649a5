#!/usr/bin/env python3
"""Fails when an include arrow points up or sideways between the layers.

The layers are the CMake targets of the top-level CMakeLists.txt; their link lists are the
arrows this table allows. Keep the two in step: a new arrow is a change to both, made on
purpose. Also checks that operating-system headers stay in their adapters.

Usage: scripts/check_layers.py [repository root]
"""
import pathlib
import re
import sys

# folder -> the folders its files may include (besides its own).
BELOW_CORE = ["base", "platform", "core"]
MODEL = BELOW_CORE + ["ui"]
ENGINES = ["servers", "accounts", "update"]
ALLOWED = {
    "src/base": [],
    "src/platform": ["base"],
    "src/platform/posix": ["base", "platform"],
    "src/platform/win32": ["base", "platform"],
    "src/core": ["base", "platform"],
    "src/ui": BELOW_CORE,
    "src/ui/headless": MODEL,
    "src/ui/win32": MODEL + ["platform/win32"],
    "src/accounts": MODEL,
    "src/servers": MODEL + ["accounts"],
    "src/update": MODEL + ["accounts", "servers"],
    "src/application": MODEL + ENGINES,
    "src/app": None,  # entry points wire everything together
    "tools": MODEL + ENGINES,
}

# Include prefixes that name a layer, longest first so that "ui/win32" wins over "ui".
LAYER_PREFIXES = ["platform/posix", "platform/win32", "ui/headless", "ui/win32", "base",
                  "platform", "core", "ui", "servers", "accounts", "update", "application"]

WINDOWS_HEADERS = re.compile(r"<(windows|winsock2|ws2tcpip|winhttp|shlobj|objbase|ole2|"
                             r"commctrl|gdiplus|iphlpapi|nb30|exdisp|mshtml|shellapi)\.h>",
                             re.IGNORECASE)
POSIX_HEADERS = re.compile(r"<(unistd|fcntl|poll|dlfcn|iconv|netdb|pthread|signal|spawn|"
                           r"sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|net/[a-z_]+|"
                           r"curl/curl)\.h>")

INCLUDE = re.compile(r'^\s*#\s*include\s+([<"][^">]+[">])')


def owning_folder(rel):
    parts = rel.parts
    if parts[0] == "tools":
        return "tools"
    for depth in (3, 2):
        key = "/".join(parts[:depth])
        if key in ALLOWED and len(parts) > depth:
            return key
    return None


def layer_of(include):
    for prefix in LAYER_PREFIXES:
        if include == prefix or include.startswith(prefix + "/"):
            return prefix
    return None


def check(root):
    problems = []
    for path in sorted(list(root.glob("src/**/*")) + list(root.glob("tools/**/*"))):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        rel = path.relative_to(root)
        folder = owning_folder(rel)
        if folder is None:
            problems.append(f"{rel}: not in a known layer folder")
            continue
        own = folder.removeprefix("src/")
        allowed = ALLOWED[folder]
        os_adapter_win = own in ("platform/win32", "ui/win32", "app")
        os_adapter_posix = own == "platform/posix"
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target.startswith("<"):
                if WINDOWS_HEADERS.search(target) and not os_adapter_win:
                    problems.append(f"{rel}:{number}: {target} outside a Win32 adapter")
                if POSIX_HEADERS.search(target) and not os_adapter_posix:
                    problems.append(f"{rel}:{number}: {target} outside the POSIX adapter")
                continue
            layer = layer_of(target[1:-1])
            if layer is None or allowed is None or layer == own:
                continue
            if layer not in allowed:
                problems.append(f"{rel}:{number}: {own} may not include {target}")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent)
    problems = check(root)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    print("check_layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
