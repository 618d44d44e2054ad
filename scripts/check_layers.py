#!/usr/bin/env python3
"""Checks that the folders of src/host include only folders below them.

The table says which host folders each folder may include; a folder may always include its own
files and anything outside src/host. An include of a host folder that is not in the list runs
back up a layer and fails the check, naming the file and line. KNOWN lists the upward includes
that are still there today, one by one, so that no new one can join them; remove a line when
its include goes.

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
    "web": ["core", "files", "net"],
    "session": ["core", "capture", "exec", "facts", "files", "input", "net", "sound", "video", "workers"],
    "engine": ["core", "capture", "exec", "facts", "files", "input", "net", "sound", "video", "workers",
               "web", "session"],
}

# Upward includes still to be removed: (including file, included host folder).
KNOWN = {
    # The sessions still take the host context and the controller registry from engine/.
    ("session/session.hpp", "engine"),
    ("session/handshake.hpp", "engine"),
    ("session/active/active_state.hpp", "engine"),
    ("session/active/active_loop.cpp", "engine"),
    ("session/active/rate_control.hpp", "engine"),
    ("session/active/side_channel.cpp", "engine"),
    ("session/active/exec_side.cpp", "engine"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"host/([^/"]+)/')


def check(src):
    host = os.path.join(src, "host")
    problems = []
    seen_known = set()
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
                    key = (rel.replace(os.sep, "/"), m.group(1))
                    if key in KNOWN:
                        seen_known.add(key)
                        continue
                    problems.append(f"src/host/{rel}:{number}: '{folder}' may not include "
                                    f"'host/{m.group(1)}/' (it sits above or beside it)")
    for rel, target in sorted(KNOWN - seen_known):
        problems.append(f"src/host/{rel}: no longer includes 'host/{target}/': remove it from KNOWN")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "src")
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"host layers: {len(ALLOWED)} folders, every include runs downwards "
          f"({len(KNOWN)} known exceptions)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
