#!/usr/bin/env python3
"""Controller for the session-message end-to-end test.

Runs the handshake and the password proof with the independent controller of
tests/peers, then sends one sealed record of each kind given on the command line
(code and body), reads the replies it is told to expect, says goodbye and prints a JSON
report. Host replies that are JSON are parsed strictly here, with their member order.
"""
import argparse
import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import vexo_controller as vc  # noqa: E402


def strict_pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return {"__keys__": keys, **dict(items)}


def describe(code, body):
    entry = {"code": code, "hex": body.hex()}
    try:
        value = json.loads(body.decode("utf-8", "strict"), object_pairs_hook=strict_pairs,
                           parse_constant=lambda c: (_ for _ in ()).throw(ValueError(c)))
        entry["keys"] = value.pop("__keys__") if isinstance(value, dict) else None
        entry["json"] = value
    except (UnicodeDecodeError, ValueError):
        entry["json"] = None
    return entry


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--connect", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--send", action="append", default=[], help="CODE:HEXBODY")
    p.add_argument("--replies", type=int, default=0)
    p.add_argument("--timeout", type=float, default=10.0)
    args = p.parse_args()
    host, _, port = args.connect.rpartition(":")
    report = {"outcome": "error", "replies": []}
    sock = socket.create_connection((host, int(port)), timeout=args.timeout)
    sock.settimeout(args.timeout)
    try:
        ctl = vc.Controller(sock)
        ctl.handshake()
        result = ctl.authenticate(args.password)
        if not result["accepted"]:
            report["outcome"] = "refused"
            return report
        for item in args.send:
            code, _, body = item.partition(":")
            ctl.send(int(code), bytes.fromhex(body))
        for _ in range(args.replies):
            report["replies"].append(describe(*ctl.recv()))
        ctl.send(vc.GOODBYE, b"")
        report["outcome"] = "done"
    except vc.VexoFailure as e:
        report.update(error=e.kind, detail=e.detail)
    except (OSError, socket.timeout) as e:
        report.update(error="io", detail=str(e))
    finally:
        sock.close()
    return report


if __name__ == "__main__":
    print(json.dumps(main(), sort_keys=True))
