#!/usr/bin/python3
"""A stand-in update host for the update tests: HTTPS on loopback, files from a folder, and
scripted faults per address, written from HTTP/1.1 (RFC 9110 ranges and validators).

Addresses: /updates/<name>       the file <name> as it is (manifests), or under the scenario
                                 that the file <name>.scenario names
           /s/<scenario>/<name>  the file <name> under a scenario of faults (see SCENARIOS)
Every request is appended to <dir>/requests.jsonl as {"path", "range", "if_range", "n"}, where
n counts the requests of that path from 1. Prints "port <n>" on standard output once listening;
ends when standard input closes.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ETAG = '"v1-strong"'
LAST_MODIFIED = "Tue, 01 Dec 2026 10:00:00 GMT"

# What the n-th request of a scenario gets; the last entry repeats.
#   full: 200 with the whole body        ranged: honour Range (206) else 200
#   cut: 200, Content-Length of the whole, half the body, then the connection closes
#   cut_ranged: like ranged, but only half of what it announces, then closes
#   s503, s404, s416: that status          wrong_range: 206 from another position
#   longer: 200 with one byte more than the file    weak, weakcut: ranged, cut with a weak ETag
#   slow: the head after 3 s                       head_only: 200 head, then silence
SCENARIOS = {
    "plain": ["ranged"],
    "cut": ["cut", "ranged"],
    "s503": ["s503", "ranged"],
    "cut416": ["cut", "s416", "ranged"],
    "cut200": ["cut", "full"],
    "cutwrong": ["cut", "wrong_range", "ranged"],
    "weak": ["weakcut", "weak"],
    "longer": ["longer"],
    "s404": ["s404"],
    "s503always": ["s503"],
    "cutalways": ["cut_ranged"],
    "slow": ["slow"],
    "stall": ["head_only"],
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, n):
        entry = {"path": self.path, "range": self.headers.get("Range"),
                 "if_range": self.headers.get("If-Range"), "user_agent": self.headers.get("User-Agent"), "n": n}
        with self.server.lock:
            with open(os.path.join(self.server.dir, "requests.jsonl"), "a") as log:
                log.write(json.dumps(entry) + "\n")

    def count(self):
        with self.server.lock:
            n = self.server.counts.get(self.path, 0) + 1
            self.server.counts[self.path] = n
        return n

    def send(self, status, body, headers=(), close=False):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        n = self.count()
        self.record(n)
        parts = self.path.split("/")
        if len(parts) == 3 and parts[1] == "updates":
            # A file "<name>.scenario" beside it names the scenario its address follows.
            marker = os.path.join(self.server.dir, "files", os.path.basename(parts[2]) + ".scenario")
            scenario = open(marker).read().strip() if os.path.isfile(marker) else None
            if scenario in SCENARIOS:
                steps = SCENARIOS[scenario]
                return self.serve_file(parts[2], steps[min(n, len(steps)) - 1])
            return self.serve_file(parts[2], "full")
        if len(parts) == 4 and parts[1] == "s" and parts[2] in SCENARIOS:
            steps = SCENARIOS[parts[2]]
            return self.serve_file(parts[3], steps[min(n, len(steps)) - 1])
        self.send(404, b"not found\n", close=True)

    def serve_file(self, name, step):
        path = os.path.join(self.server.dir, "files", os.path.basename(name))
        if not os.path.isfile(path):
            return self.send(404, b"no such file\n", close=True)
        with open(path, "rb") as f:
            data = f.read()
        validators = [("ETag", ETAG), ("Last-Modified", LAST_MODIFIED)]
        if step in ("weak", "weakcut"):
            validators = [("ETag", 'W/"v1-weak"'), ("Last-Modified", LAST_MODIFIED)]
            step = "ranged" if step == "weak" else "cut"
        if step in ("s503", "s404", "s416"):
            return self.send(int(step[1:]), b"fault\n", close=True)
        if step == "slow":
            time.sleep(3)
            return self.send(200, data, validators)
        if step == "head_only":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            return
        if step == "longer":
            return self.send(200, data + b"!", validators)
        if step == "cut":
            self.send_response(200)
            for k, v in validators:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_now()
            return
        start = self.range_start()
        if step == "wrong_range":
            other = max(0, (start or 0) - 1)
            return self.send(206, data[other:], validators + [
                ("Content-Range", "bytes %d-%d/%d" % (other, len(data) - 1, len(data)))])
        if step == "full" or start is None or start >= len(data) or not self.if_range_holds(validators):
            return self.send(200, data, validators)
        body = data[start:]
        headers = validators + [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))]
        if step == "cut_ranged":
            self.send_response(206)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: max(1, len(body) // 2)])
            self.wfile.flush()
            self.close_now()
            return
        return self.send(206, body, headers)

    def close_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def range_start(self):
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes=") or not value.endswith("-"):
            return None
        digits = value[len("bytes="):-1]
        return int(digits) if digits.isdigit() else None

    def if_range_holds(self, validators):
        condition = self.headers.get("If-Range")
        if condition is None:
            return True
        strong = [v for k, v in validators if k == "ETag" and not v.startswith("W/")]
        return condition in strong or condition == dict(validators).get("Last-Modified")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up in the middle of a scripted fault is part of the test.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port", type=int, default=0, help="0: one the system picks")
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.dir = args.dir
    server.lock = threading.Lock()
    server.counts = {}
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
