#!/usr/bin/env python3
"""Checks that the modules of src/ and the folders of src/host include only what sits below them.

The modules form layers in the order the top CMakeLists.txt builds them (its `foreach(module …)`
line): a module may include its own files and the modules before it. Inside src/host, the table
says which host folders each folder may include; a folder may always include its own files and
anything outside src/host. An include that runs back up a layer fails the check, naming the file
and line.

Usage: check_layers.py [SRC_DIR]   (default: the src folder beside this script's folder)
"""
import os
import re
import sys

# Bottom first. Each folder with the host folders it may include.
ALLOWED = {
    "core": [],
    "facts": ["core"],
    "exec": ["core", "facts"],
    "files": ["core"],
    "capture": ["core"],
    "input": ["core"],
    "sound": ["core"],
    "workers": ["core"],
    "video": ["core", "capture"],
    "net": ["core"],
    "context": ["core", "capture", "files", "input", "net", "sound", "video", "workers"],
    "web": ["core", "files", "net"],
    "session": ["core", "capture", "exec", "facts", "files", "input", "net", "sound", "video", "workers",
                "context"],
    "engine": ["core", "capture", "exec", "facts", "files", "input", "net", "sound", "video", "workers",
               "web", "context", "session"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"host/([^/"]+)/')
MODULE_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/')
MODULE_ORDER = re.compile(r'^\s*foreach\(module\s+([^)]*)\)', re.MULTILINE)
SOURCE_ENDINGS = (".hpp", ".cpp", ".h", ".hpp.in")


def module_order(src):
    with open(os.path.join(os.path.dirname(os.path.abspath(src)), "CMakeLists.txt"), encoding="utf-8") as f:
        m = MODULE_ORDER.search(f.read())
    return m.group(1).split() if m else []


def check_modules(src):
    order = module_order(src)
    if not order:
        return ["CMakeLists.txt: no foreach(module …) line names the modules in order"]
    rank = {name: i for i, name in enumerate(order)}
    problems = []
    for module in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, module)):
            continue
        if module not in rank:
            problems.append(f"src/{module}: module missing from the build's module order")
            continue
        for root, _, files in sorted(os.walk(os.path.join(src, module))):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, src)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = MODULE_INCLUDE.match(line)
                        if m and m.group(1) in rank and rank[m.group(1)] > rank[module]:
                            problems.append(f"src/{rel}:{number}: '{module}' may not include "
                                            f"'{m.group(1)}/' (it is built after it)")
    return problems


def check(src):
    host = os.path.join(src, "host")
    problems = []
    for root, _, files in sorted(os.walk(host)):
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, host)
            folder = rel.split(os.sep)[0]
            if folder not in ALLOWED:
                problems.append(f"src/host/{rel}: folder '{folder}' is missing from the layer table")
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1) == folder or m.group(1) in ALLOWED[folder]:
                        continue
                    problems.append(f"src/host/{rel}:{number}: '{folder}' may not include "
                                    f"'host/{m.group(1)}/' (it sits above or beside it)")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "src")
    problems = check_modules(src) + check(src)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"modules: {len(module_order(src))}, host layers: {len(ALLOWED)} folders, every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
