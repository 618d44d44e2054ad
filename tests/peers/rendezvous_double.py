#!/usr/bin/python3
"""A stand-in for the rendezvous service, for tests on loopback.

Written from the service's wire formats: the HTTPS API under /v0 (anonymous enrolment with a
signed nonce, ratings), the presence WebSocket under /v1/presence (sub-protocol
"zanur.presence.v1", welcome / hello / presence_ack, pings, connect requests, temporary codes),
and the UDP observer that answers with the sender's address.

It makes its own test CA and server certificate with openssl in --dir, serves TLS on 127.0.0.1,
and prints one JSON line on standard output once it listens:
    {"api": <port>, "presence": <port>, "observer": <port>, "admin": <port>, "ca": "<dir>/ca.pem"}

Tests steer it through the admin port: one JSON request per line, one JSON answer per line.
    {"cmd": "state"}                       what it has seen (enrolments, connections, messages, ratings)
    {"cmd": "set", ...}                    behaviour switches (see Double.settings)
    {"cmd": "send", "msg": {...}}          sends a JSON object on the open presence connection
    {"cmd": "connect_request", ...}        sends a connect_request signed by a test controller key
                                           ("addrs" and "srv" replace the defaults)
    {"cmd": "relay_grant", "session_id": ..., "relays": [...]}
                                           sends a relay_grant whose token names the enrolled
                                           device's key and the test controller's key
    {"cmd": "close"}                       closes the open presence connection
It exits on SIGTERM, or when standard input closes (so it never outlives its test; --keep-running
turns that off). On standard error it prints the environment that points the host at it.
"""

import argparse
import asyncio
import base64
import json
import os
import secrets
import signal
import ssl
import subprocess
import sys
import time
import uuid

import websockets
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, NoEncryption, PrivateFormat, PublicFormat

SUBPROTOCOL = "zanur.presence.v1"
PRESENCE_LABEL = b"zanur-presence-v1"
ENROL_TAG = b"zanur-enrol-proof-v1"
OBSERVER_MAGIC = b"ZANUR-OBS1"


def b64u(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64u(text: str) -> bytes:
    if "=" in text or not isinstance(text, str):
        raise ValueError("padding")
    raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    if b64u(raw) != text:
        raise ValueError("not canonical")
    return raw


def canonical(obj) -> bytes:
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def signature_text(obj: dict) -> bytes:
    covered = {k: v for k, v in obj.items() if k not in ("sig", "srv")}
    return PRESENCE_LABEL + b"\x00" + canonical(covered)


def make_certificates(folder: str, host: str = "127.0.0.1") -> tuple:
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=IP:{host},DNS:localhost\nbasicConstraints=CA:FALSE\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=Zanur Test Rendezvous CA", "-keyout", ca_key, "-out", ca], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", f"/CN={host}", "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", ext, "-out", cert], **quiet)
    return ca, cert, key


class Double:
    def __init__(self):
        # Behaviour switches, changed with {"cmd": "set", ...}.
        self.settings = {
            "ping_interval": 30,
            "welcome_error": None,      # {"code": ..., "retry_after": ...}: sent instead of welcome
            "hello_error": None,        # a code: sent instead of presence_ack
            "silent": False,            # accept the WebSocket but never send welcome
            "api_status": None,         # {"path": ..., "status": ..., "body": ..., "headers": {...}, "times": n}
            "temp_code_ttl": 600,
            "server_time_offset": 0,
        }
        self.devices = {}            # device id -> (public key bytes, short id)
        self.nonces = set()
        self.enrolments = 0
        self.nonce_requests = 0
        self.connections = 0
        self.handshakes = 0
        self.messages = []           # (arrival time, parsed object) of every presence text received
        self.http_requests = []      # raw bytes of every API request, as text (latin-1)
        self.ratings = []
        self.socket = None
        self.controller = Ed25519PrivateKey.generate()
        self.issued_codes = []

    def server_time(self) -> int:
        return int(time.time()) + int(self.settings["server_time_offset"])

    # ---------------------------------------------------------------- HTTPS API

    async def api_connection(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    name, value = line.split(":", 1)
                    headers[name.strip().lower()] = value.strip()
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            self.http_requests.append((head + body).decode("latin-1"))
            status, answer, extra = self.api_answer(method, path, headers, body)
            payload = json.dumps(answer).encode() if answer is not None else b""
            out = f"HTTP/1.1 {status} X\r\nContent-Type: application/json\r\nContent-Length: {len(payload)}\r\n"
            for name, value in extra.items():
                out += f"{name}: {value}\r\n"
            writer.write((out + "Connection: close\r\n\r\n").encode() + payload)
            await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ValueError, ssl.SSLError):
            pass
        finally:
            writer.close()

    def api_answer(self, method, path, headers, body):
        forced = self.settings["api_status"]
        if forced and forced.get("path") == path and forced.get("times", 1) > 0:
            forced["times"] = forced.get("times", 1) - 1
            return forced["status"], forced.get("body"), forced.get("headers", {})
        if method != "POST":
            return 405, {"title": "method"}, {}
        if path == "/v0/devices/anonymous/nonce":
            self.nonce_requests += 1
            nonce = secrets.token_bytes(32)
            self.nonces.add(nonce)
            return 200, {"nonce": b64u(nonce)}, {}
        if path == "/v0/devices/anonymous":
            return self.enrol(headers, body)
        if path == "/v0/ratings":
            self.ratings.append(json.loads(body))
            return 201, {"ok": True}, {}
        return 404, {"title": "not found"}, {}

    def enrol(self, headers, body):
        if "idempotency-key" not in headers:
            return 400, {"detail": "Idempotency-Key manquant"}, {}
        try:
            req = json.loads(body)
            expected = ["agent_version", "label", "nonce", "platform", "proof", "public_key"]
            if list(req.keys()) != expected or canonical(req) != body:
                return 400, {"detail": "corps mal formé"}, {}
            nonce, proof, pk = unb64u(req["nonce"]), unb64u(req["proof"]), unb64u(req["public_key"])
        except (ValueError, KeyError, TypeError):
            return 400, {"detail": "corps illisible"}, {}
        if nonce not in self.nonces:
            return 422, {"detail": "nonce inconnu"}, {}
        self.nonces.discard(nonce)
        try:
            Ed25519PublicKey.from_public_bytes(pk).verify(proof, ENROL_TAG + b"\x00" + nonce)
        except (InvalidSignature, ValueError):
            return 422, {"detail": "preuve refusée"}, {}
        device_id = str(uuid.uuid4())
        short_id = "".join(secrets.choice("0123456789") for _ in range(9))
        self.devices[device_id] = (pk, short_id)
        self.enrolments += 1
        return 201, {"id": device_id, "short_id": short_id, "extra": 1}, {}

    # ---------------------------------------------------------------- presence

    async def presence(self, socket, path):
        self.connections += 1
        if path != "/v1/presence":
            await socket.close()
            return
        if self.settings["silent"]:
            await asyncio.sleep(3600)
            return
        error = self.settings["welcome_error"]
        if error:
            msg = {"t": "error", "v": 1, "code": error["code"]}
            if error.get("retry_after") is not None:
                msg["retry_after"] = error["retry_after"]
            await socket.send(canonical(msg).decode())
            await socket.close()
            return
        server_nonce = secrets.token_bytes(16)
        welcome = {"t": "welcome", "v": 1, "server_nonce": b64u(server_nonce), "server_time": self.server_time(),
                   "observed_ip": "127.0.0.1", "versions": [1], "max_frame": 65536,
                   "ping_interval": self.settings["ping_interval"]}
        await socket.send(canonical(welcome).decode())
        try:
            hello = json.loads(await asyncio.wait_for(socket.recv(), 10))
            self.messages.append((time.monotonic(), hello))
            code = self.check_hello(hello, server_nonce)
            if code is None and self.settings["hello_error"]:
                code = self.settings["hello_error"]
            if code:
                await socket.send(canonical({"t": "error", "v": 1, "code": code}).decode())
                await socket.close()
                return
            await socket.send(canonical({"t": "presence_ack", "v": 1, "seq": 0, "ttl": 90}).decode())
            self.handshakes += 1
            self.socket = socket
            async for text in socket:
                obj = json.loads(text)
                self.messages.append((time.monotonic(), obj))
                await self.on_message(socket, obj)
        except (websockets.ConnectionClosed, asyncio.TimeoutError, ValueError):
            pass
        finally:
            if self.socket is socket:
                self.socket = None

    def check_hello(self, hello, server_nonce):
        if hello.get("t") != "hello" or hello.get("v") != 1:
            return "malformed"
        try:
            pk = unb64u(hello["pk"])
            if unb64u(hello["server_nonce"]) != server_nonce:
                return "unauthorized"
            Ed25519PublicKey.from_public_bytes(pk).verify(unb64u(hello["sig"]), signature_text(hello))
        except (KeyError, ValueError, InvalidSignature):
            return "unauthorized"
        known = self.devices.get(hello.get("id"))
        if not known or known[0] != pk:
            return "unauthorized"
        if abs(int(hello.get("ts", 0)) - self.server_time()) > 60:
            return "clock_skew"
        return None

    async def on_message(self, socket, obj):
        kind = obj.get("t")
        if kind == "ping":
            await socket.send(canonical({"t": "pong", "v": 1, "seq": obj.get("seq", 0)}).decode())
        elif kind == "presence":
            await socket.send(canonical({"t": "presence_ack", "v": 1, "seq": obj.get("seq", 0), "ttl": 90}).decode())
        elif kind == "temp_code_request":
            code = "".join(secrets.choice("0123456789") for _ in range(9))
            self.issued_codes.append(code)
            await socket.send(canonical({"t": "temp_code", "v": 1, "code": code,
                                         "ttl": self.settings["temp_code_ttl"]}).decode())

    def connect_request(self, spec):
        key = self.controller
        pk = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        short_id = next(iter(self.devices.values()))[1] if self.devices else "000000000"
        msg = {"t": "connect_request", "v": 1, "req_id": b64u(secrets.token_bytes(8)),
               "target": spec.get("target", short_id), "from_id": spec.get("from_id", str(uuid.uuid4())),
               "from_pk": b64u(pk),
               "addrs": spec.get("addrs", [{"kind": "host", "ip": "127.0.0.1", "port": 40000}]),
               "nonce": spec.get("nonce", b64u(secrets.token_bytes(16))),
               "ts": self.server_time() + int(spec.get("ts_offset", 0))}
        for optional in ("host_bind", "resume", "ticket"):
            if optional in spec:
                msg[optional] = spec[optional]
        msg["sig"] = b64u(key.sign(signature_text(msg)))
        if spec.get("bad_sig"):
            msg["ticket"] = "changed after signing"
        if "srv" in spec:
            msg["srv"] = spec["srv"]
        return msg

    def relay_token(self) -> str:
        """A relay token as the service mints it: "srt.", the base64url ticket, ".", a closing
        part the peers do not read. The ticket: version 1, 8 bytes, a relay name and a region
        (each after its length byte), the two peer keys (device first, then controller), 16
        bytes, two 64-bit numbers and 16 bytes."""
        device_pk = next(iter(self.devices.values()))[0] if self.devices else bytes(32)
        controller_pk = self.controller.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        name, region = b"relay-1.test", b"eu"
        ticket = (bytes([1]) + secrets.token_bytes(8) + bytes([len(name)]) + name + bytes([len(region)]) + region +
                  device_pk + controller_pk + secrets.token_bytes(16) +
                  (int(time.time()) + 60).to_bytes(8, "big") + (1).to_bytes(8, "big") + secrets.token_bytes(16))
        return "srt." + b64u(ticket) + "." + b64u(secrets.token_bytes(16))

    def relay_grant(self, spec):
        return {"t": "relay_grant", "v": 1, "session_id": spec["session_id"], "token": spec.get("token") or self.relay_token(),
                "relays": spec.get("relays", []), "expires_at": self.server_time() + 60}

    # ---------------------------------------------------------------- observer

    def observer_datagram(self, data, addr, transport):
        if len(data) == 96 and data.startswith(OBSERVER_MAGIC) and data[26:] == bytes(70):
            host, port = addr[0], addr[1]
            text = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
            transport.sendto(OBSERVER_MAGIC + data[10:26] + text.encode(), addr)

    # ---------------------------------------------------------------- admin

    async def admin(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                request = json.loads(line)
                answer = await self.admin_answer(request)
                writer.write(json.dumps(answer).encode() + b"\n")
                await writer.drain()
        except (ConnectionError, ValueError):
            pass
        finally:
            writer.close()

    async def admin_answer(self, request):
        cmd = request.get("cmd")
        if cmd == "state":
            return {"enrolments": self.enrolments, "nonce_requests": self.nonce_requests,
                    "connections": self.connections, "handshakes": self.handshakes,
                    "connected": self.socket is not None,
                    "messages": [{"at": at, "msg": m} for at, m in self.messages],
                    "devices": {k: v[1] for k, v in self.devices.items()},
                    "ratings": self.ratings, "http_requests": self.http_requests,
                    "issued_codes": self.issued_codes, "now": time.monotonic(),
                    "controller_seed": self.controller.private_bytes(
                        Encoding.Raw, PrivateFormat.Raw, NoEncryption()).hex()}
        if cmd == "set":
            for key, value in request.items():
                if key != "cmd":
                    self.settings[key] = value
            return {"ok": True}
        if cmd in ("send", "connect_request", "relay_grant"):
            if cmd == "send":
                msg = request["msg"]
            elif cmd == "connect_request":
                msg = self.connect_request(request)
            else:
                msg = self.relay_grant(request)
            if self.socket is None:
                return {"ok": False, "error": "no presence connection"}
            await self.socket.send(canonical(msg).decode())
            return {"ok": True, "msg": msg}
        if cmd == "close":
            if self.socket is not None:
                await self.socket.close()
            return {"ok": True}
        return {"ok": False, "error": "unknown command"}


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="folder for the test CA and the server certificate")
    parser.add_argument("--port", type=int, default=0, help="presence port (0: any); the API takes the next free one")
    parser.add_argument("--host", default="127.0.0.1", help="the address every service listens on")
    parser.add_argument("--keep-running", action="store_true",
                        help="do not stop when standard input closes (for a developer's shell)")
    args = parser.parse_args()

    ca, cert, key = make_certificates(args.dir, args.host)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    double = Double()
    loop = asyncio.get_running_loop()

    api = await asyncio.start_server(double.api_connection, args.host, 0, ssl=tls)
    presence = await websockets.serve(double.presence, args.host, args.port, ssl=tls, subprotocols=[SUBPROTOCOL])
    admin = await asyncio.start_server(double.admin, args.host, 0)

    class Observer(asyncio.DatagramProtocol):
        def connection_made(self, transport):
            self.transport = transport

        def datagram_received(self, data, addr):
            double.observer_datagram(data, addr, self.transport)

    observer, _ = await loop.create_datagram_endpoint(Observer, local_addr=(args.host, 0))

    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    if not args.keep_running:
        loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(4096) or stop.done() or stop.set_result(None))

    ports = {"api": api.sockets[0].getsockname()[1], "presence": presence.sockets[0].getsockname()[1],
             "observer": observer.get_extra_info("sockname")[1], "admin": admin.sockets[0].getsockname()[1], "ca": ca}
    print(json.dumps(ports), flush=True)
    # For a developer running the host against the double (README, "make run" against the double).
    h = args.host
    print(f"export ZANUR_RDV_CA_CERT={ca} ZANUR_RDV_PRESENCE_URL=wss://{h}:{ports['presence']}/v1/presence "
          f"ZANUR_RDV_API_URL=https://{h}:{ports['api']}/v0 ZANUR_RDV_OBSERVER={h}:{ports['observer']}",
          file=sys.stderr, flush=True)
    await stop
    presence.close()
    api.close()
    admin.close()
    observer.close()


if __name__ == "__main__":
    asyncio.run(main())
