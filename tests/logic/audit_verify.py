#!/usr/bin/env python3
"""Independent check of audit.jsonl files: line format, hashes and the chain.

Usage: audit_verify.py [--allow-torn-tail] FILE [FILE...]
Files are read in the order given (oldest rotated file first) as one sequence of lines.
A line that is not JSON is accepted only where a writer was cut off: it must be followed
by the start of a new chain (seq 0, empty prevHash). With --allow-torn-tail the bytes after
the last line feed (a line being written when the writer died) are ignored.
Prints "ok LINES CHAINS TORN" and exits 0, or prints the first fault and exits 1.
"""
import hashlib
import json
import re
import sys

KEYS = ["callerId", "detail", "hash", "prevHash", "seq", "time", "type"]
TYPES = {
    "connectionRequested", "connectionAccepted", "connectionRefused", "permissionChanged",
    "sessionStopped", "passwordRegenerated", "callerBlocked", "execStarted", "execFinished",
    "privacyStarted", "privacyStopped", "virtualDisplay",
}
TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
HASH = re.compile(r"^[0-9a-f]{64}$")
SEQ_MAX = 2**64 - 1


def quote(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif o in (8, 9, 10, 12, 13):
            out.append("\\" + "btn?fr"[o - 8])
        elif o < 0x20:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical_line(v):
    return "{" + ",".join(
        '"%s":%s' % (k, str(v[k]) if k == "seq" else quote(v[k])) for k in KEYS) + "}"


def hash_input(v):
    return "[%d,%s,%s,%s,%s,%s]" % (v["seq"], quote(v["time"]), quote(v["type"]), quote(v["callerId"]),
                                    quote(v["detail"]), quote(v["prevHash"]))


def parse(raw):
    try:
        pairs = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda p: p)
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(pairs, list) or [k for k, _ in pairs] != KEYS:
        raise ValueError("keys are not %s" % KEYS)
    return dict(pairs)


def check_fields(v):
    for k in KEYS:
        if k == "seq":
            if type(v[k]) is not int or not 0 <= v[k] <= SEQ_MAX:
                raise ValueError("seq is not an unsigned 64-bit number")
        elif not isinstance(v[k], str):
            raise ValueError("%s is not a string" % k)
    if v["type"] not in TYPES:
        raise ValueError("unknown type %r" % v["type"])
    if not TIME.match(v["time"]):
        raise ValueError("bad time text %r" % v["time"])
    if not HASH.match(v["hash"]):
        raise ValueError("bad hash text")
    if v["prevHash"] and not HASH.match(v["prevHash"]):
        raise ValueError("bad prevHash text")


def verify(paths, allow_torn_tail):
    lines = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        pieces = data.split(b"\n")
        tail = pieces.pop()
        if tail and not (allow_torn_tail and path == paths[-1]):
            raise ValueError("%s: last line has no line feed" % path)
        lines += [(path, i + 1, p) for i, p in enumerate(pieces)]

    prev = None
    chains = torn = 0
    pending_torn = None
    for path, number, raw in lines:
        where = "%s:%d" % (path, number)
        v = parse(raw)
        if v is None:
            if pending_torn:
                raise ValueError("%s: two unreadable lines in a row" % where)
            pending_torn = where
            torn += 1
            prev = None
            continue
        check_fields(v)
        if raw.decode("utf-8") != canonical_line(v):
            raise ValueError("%s: line is not in canonical form" % where)
        digest = hashlib.sha256(hash_input(v).encode("utf-8")).hexdigest()
        if digest != v["hash"]:
            raise ValueError("%s: hash does not match the entry" % where)
        restart = v["seq"] == 0 and v["prevHash"] == ""
        if restart:
            chains += 1
        elif pending_torn:
            raise ValueError("%s: unreadable line not followed by a new chain" % pending_torn)
        elif prev is not None:
            if v["prevHash"] != prev["hash"]:
                raise ValueError("%s: prevHash does not name the previous line" % where)
            if v["seq"] != prev["seq"] + 1 and not (prev["seq"] == SEQ_MAX and v["seq"] == SEQ_MAX):
                raise ValueError("%s: seq %d does not follow %d" % (where, v["seq"], prev["seq"]))
        else:
            chains += 1  # the oldest file kept starts in the middle of a chain
        pending_torn = None
        prev = v
    if pending_torn:
        raise ValueError("%s: unreadable line at the end" % pending_torn)
    return len(lines), chains, torn


def main(argv):
    allow = "--allow-torn-tail" in argv
    paths = [a for a in argv if a != "--allow-torn-tail"]
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        n, chains, torn = verify(paths, allow)
    except (ValueError, OSError) as e:
        print("fault: %s" % e)
        return 1
    print("ok %d %d %d" % (n, chains, torn))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
