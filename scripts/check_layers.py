#!/usr/bin/env python3
"""Checks that the folders of src/host include only folders below them.

The table says which host folders each folder may include; a folder may always include its own
files and anything outside src/host. An include of a host folder that is not in the list runs
back up a layer and fails the check, naming the file and line.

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
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"host layers: {len(ALLOWED)} folders, every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
