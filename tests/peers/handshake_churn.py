#!/usr/bin/env python3
"""handshake_churn: connections that start the session handshake, stall, and come back the
moment the host closes them, as an attacker on the same network would, from many loopback
addresses (127.0.0.FIRST on), for the host's churn tests; and floods of QUIC Initials.

Written from the wire formats:
- tcp: the session's frames over TCP (u32 big-endian length of type byte and payload, type,
  payload); each connection sends a ClientHello frame (type 1: version 1, a 32-byte X25519
  public key, a 32-byte nonce), reads the first frame of the answer, then stays silent until
  the host closes it, and reconnects at once.
- ws: the same frames carried in binary messages of a WebSocket to "/vexo" (python3-websockets).
- web: the start of an HTTP/1.1 request (RFC 9112: a request line and a Host field, never the
  empty line that ends the head) on a TCP connection to the same port, so that the web server
  takes it; it stays silent until the host closes it, and reconnects at once.
- refresh: silent TCP connections; each address opens a new one every --interval seconds and
  keeps every one it opened until the host closes it, so that it always holds a connection
  younger than the interval (with --addresses 64 and --interval 0.9: each address refreshes the
  place its connection waits in for a first byte just inside a grace of 1 s).
- wrong-proof: the whole handshake over TCP (vexo_controller.py's controller side: the signed
  ServerHello checked, the channel keys), then a well-formed authentication whose proof is 32
  random bytes; it reads until the host answers or closes, and reconnects at once.
- quic-retry: QUIC version 1 Initial packets (RFC 9000 section 17.2.2, keys of RFC 9001 section
  5.2, a TLS 1.3 ClientHello in a CRYPTO frame, built by quic_initial_flood.py); each socket
  sends a fresh Initial every --interval seconds, answers every Retry (RFC 9000 section 17.2.5)
  with a new Initial to the Retry's Source Connection ID carrying its token, and never answers
  the handshake that follows. With --fresh: --rate clients a second, each from an address never
  used before, each sending one Initial, answering the Retry that comes back and stalling;
  they all share one socket (as the floods below), and a client is forgotten after 5 s.
- quic-tokenless: a flood of such Initials without a token at --rate datagrams a second, never
  answering anything (Retries included); built ahead as a pool of 1,024 distinct Initials, each
  with a random Destination Connection ID of 16 bytes, sent in turn.
- quic-unreadable: a flood at --rate datagrams a second of well-formed version 1 Initial long
  headers without a token (a random Destination Connection ID of 8 to 20 bytes, an 8-byte Source
  Connection ID, a Length field), 1,200 bytes in all, whose packet number and protected payload
  are random bytes that no Initial key opens.
  The floods send from one socket, each datagram's source address set with IP_PKTINFO's
  ipi_spec_dst (ip(7)), so that any loopback address can be the source.

--per-address connections (or sockets) from each of --addresses addresses (127.0.0.FIRST on,
carrying on into 127.0.1.1 and up past 127.0.0.254), for --seconds; with --fresh (tcp, web,
wrong-proof), --addresses connections at a time, each from a loopback address never used before
in the run (--fresh-from, 127.1.0.1, then 127.1.0.2, …); with --fresh, the floods send each
datagram from an address never used before, and without it from the --addresses addresses in
turn. A status line every half second: "open N most N closed N answered N sent N" (connections
open, the most open at once, closed by the host, answers read; for refresh, connections opened
as "sent"; for quic-retry and the floods: Retries received as "closed", other datagrams received
as "answered", Initials sent; for quic-retry with --fresh, the clients not yet forgotten as
"open"). Ends by itself; closing its standard output ends it too.
"""

import argparse
import asyncio
import collections
import itertools
import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

CLIENT_HELLO = 1


def client_hello_frame():
    payload = bytes([1]) + os.urandom(32) + os.urandom(32)
    return struct.pack(">IB", len(payload) + 1, CLIENT_HELLO) + payload


class Counts:
    def __init__(self):
        self.open = self.most = self.closed = self.answered = self.sent = 0
        self.next_line = time.monotonic() + 0.5

    def opened(self):
        self.open += 1
        self.most = max(self.most, self.open)

    def report(self):
        try:
            print(f"open {self.open} most {self.most} closed {self.closed} answered {self.answered} sent {self.sent}",
                  flush=True)
        except OSError:
            os._exit(0)  # whoever reads the status is gone: the churn ends with it

    def report_when_due(self, now):
        """For loops that never wait long: a line once half a second has passed since the last."""
        if now >= self.next_line:
            self.next_line = now + 0.5
            self.report()


def fresh_addresses(first):
    """Loopback addresses never used before in this run: `first`, then the next ones up, skipping
    those that end in 0 or 255."""
    for n in itertools.count(struct.unpack(">I", socket.inet_aton(first))[0]):
        if n >> 24 != 127:
            raise SystemExit("out of loopback addresses")
        if n & 0xFF not in (0, 255):
            yield socket.inet_ntoa(struct.pack(">I", n))


def fixed_address(n):
    """The n-th loopback address of the fixed ones: 127.0.0.n up to 254, then 127.0.1.1 and on,
    skipping those that end in 0 or 255."""
    q, r = divmod(n - 1, 254)
    return f"127.0.{q}.{r + 1}"


class Sources:
    """Where each new connection comes from: one fixed address, or a fresh one each time."""

    def __init__(self, fixed=None, fresh=None):
        self.fixed = fixed
        self.fresh = fresh
        self.lock = threading.Lock()

    def next(self):
        if self.fixed is not None:
            return self.fixed
        with self.lock:
            return next(self.fresh)


async def stalling_loop(sources, target, counts, greet):
    """Connects from the next source, lets `greet` send its opening (and read what answers it),
    stays silent until the host closes the connection, and connects again at once."""
    while True:
        source = sources.next()
        try:
            reader, writer = await asyncio.open_connection(target[0], target[1], local_addr=(source, 0))
        except OSError:
            await asyncio.sleep(0.05)
            continue
        counts.opened()
        try:
            await greet(reader, writer, counts)
            while await reader.read(4096):  # silent until the host closes
                pass
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            counts.open -= 1
            counts.closed += 1
            writer.close()


async def tcp_loop(sources, target, counts):
    async def greet(reader, writer, counts):
        writer.write(client_hello_frame())
        await writer.drain()
        head = await reader.readexactly(4)
        (length,) = struct.unpack(">I", head)
        await reader.readexactly(min(length, 1 << 20))
        counts.answered += 1

    await stalling_loop(sources, target, counts, greet)


async def web_loop(sources, target, counts):
    # A request head that never ends: the web server waits for the rest of it.
    head = f"GET / HTTP/1.1\r\nhost: {target[0]}:{target[1]}\r\n".encode()

    async def greet(reader, writer, counts):
        writer.write(head)
        await writer.drain()

    await stalling_loop(sources, target, counts, greet)


async def ws_loop(sources, target, counts):
    import websockets
    from websockets.exceptions import ConnectionClosed, InvalidHandshake
    while True:
        source = sources.next()
        try:
            ws = await websockets.connect(f"ws://{target[0]}:{target[1]}/vexo", local_addr=(source, 0),
                                          max_size=None, compression=None, ping_interval=None,
                                          open_timeout=10, close_timeout=1)
        except (OSError, InvalidHandshake, asyncio.TimeoutError):
            await asyncio.sleep(0.05)
            continue
        counts.opened()
        try:
            await ws.send(client_hello_frame())
            await ws.recv()
            counts.answered += 1
            async for _ in ws:  # silent until the host closes
                pass
        except (OSError, ConnectionClosed):
            pass
        finally:
            counts.open -= 1
            counts.closed += 1
            await ws.close()


async def refresh_loop(source, target, counts, interval, delay):
    """From one address: a silent connection every `interval` seconds (the first after `delay`),
    each kept until the host closes it."""

    async def hold(reader, writer):
        try:
            while await reader.read(4096):
                pass
        except OSError:
            pass
        finally:
            counts.open -= 1
            counts.closed += 1
            writer.close()

    held = set()  # the event loop keeps only weak references to its tasks
    await asyncio.sleep(delay)
    while True:
        try:
            reader, writer = await asyncio.open_connection(target[0], target[1], local_addr=(source, 0))
        except OSError:
            pass
        else:
            counts.opened()
            counts.sent += 1
            task = asyncio.ensure_future(hold(reader, writer))
            held.add(task)
            task.add_done_callback(held.discard)
        await asyncio.sleep(interval)


def source_list(args):
    """One Sources per connection loop."""
    if args.fresh:
        shared = Sources(fresh=fresh_addresses(args.fresh_from))
        return [shared] * args.addresses
    return [Sources(fixed=fixed_address(args.first_address + a)) for a in range(args.addresses)
            for _ in range(args.per_address)]


async def run_streams(args, target):
    counts = Counts()
    # The event loop keeps only weak references to its tasks: a task waiting on a stream that no
    # callback holds would be collected mid-wait.
    if args.mode == "refresh":
        # The addresses' rounds spread over the interval, as independent machines' would be.
        tasks = [asyncio.ensure_future(refresh_loop(fixed_address(args.first_address + a), target, counts,
                                                    args.interval, args.interval * a / args.addresses))
                 for a in range(args.addresses)]
    else:
        loop_of = {"tcp": tcp_loop, "ws": ws_loop, "web": web_loop}[args.mode]
        tasks = [asyncio.ensure_future(loop_of(sources, target, counts)) for sources in source_list(args)]
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        await asyncio.sleep(0.5)
        counts.report()
    del tasks
    os._exit(0)  # at once, whatever is still open


def wrong_proof_loop(sources, target, counts, lock):
    sys.path.insert(0, HERE)
    import vexo_controller as v
    while True:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(15)
        try:
            sock.bind((sources.next(), 0))
            sock.connect(target)
        except OSError:
            sock.close()
            time.sleep(0.05)
            continue
        with lock:
            counts.opened()
        try:
            ctl = v.Controller(sock)
            ctl.handshake()
            with lock:
                counts.answered += 1
            ctl.send(v.AUTH, bytes([0]) + os.urandom(32))  # no name, a proof of random bytes
            while True:
                ctl.recv()  # the refusal, then the close
        except (OSError, v.VexoFailure):
            pass
        finally:
            with lock:
                counts.open -= 1
                counts.closed += 1
            sock.close()


def run_wrong_proofs(args, target):
    counts = Counts()
    lock = threading.Lock()
    for sources in source_list(args):
        threading.Thread(target=wrong_proof_loop, args=(sources, target, counts, lock), daemon=True).start()
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        time.sleep(0.5)
        with lock:
            counts.report()
    os._exit(0)  # at once, whatever is still open


def waiting_datagrams(sock):
    """The datagrams a non-blocking socket holds now."""
    while True:
        try:
            yield sock.recv(65536)
        except (BlockingIOError, ConnectionRefusedError):
            return


def run_quic_retry(args, target):
    sys.path.insert(0, HERE)
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    import quic_initial_flood as q

    public_key = X25519PrivateKey.generate().public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)

    def initial(dcid, scid, token):
        key, iv, hp = q.client_initial_keys(dcid)
        hello = q.client_hello(public_key, scid)
        frames = b"\x06" + q.varint(0) + q.varint(len(hello)) + hello
        pn_len = 4
        head = bytes([0xc0 | (pn_len - 1)]) + struct.pack(">I", q.VERSION_1)
        head += bytes([len(dcid)]) + dcid + bytes([len(scid)]) + scid + q.varint(len(token)) + token
        payload_len = q.DATAGRAM - len(head) - 2 - pn_len - 16
        frames += b"\x00" * (payload_len - len(frames))
        head += struct.pack(">H", 0x4000 | (pn_len + payload_len + 16))
        header = head + (0).to_bytes(pn_len, "big")
        protected = AESGCM(key).encrypt(iv, frames, header)  # packet number 0: the IV is the nonce
        mask = Cipher(algorithms.AES(hp), modes.ECB()).encryptor().update(protected[:16])
        first = bytes([header[0] ^ (mask[0] & 0x0f)])
        pn_bytes = bytes(b ^ m for b, m in zip(header[len(head):], mask[1:1 + pn_len]))
        return first + head[1:] + pn_bytes + protected

    def parse_retry(d):
        # First byte, version, DCID (ours), SCID (the server's new one), token, 16-byte tag.
        at = 5
        dlen = d[at]
        at += 1 + dlen
        slen = d[at]
        scid = d[at + 1:at + 1 + slen]
        at += 1 + slen
        return scid, d[at:-16]

    counts = Counts()
    if args.fresh:
        run_quic_retry_fresh(args, target, initial, parse_retry, q.is_retry, counts)
    sockets = []
    for a in range(args.addresses):
        for _ in range(args.per_address):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((fixed_address(args.first_address + a), 0))
            s.setblocking(False)
            sockets.append({"sock": s, "scid": os.urandom(8), "next": 0.0})
    counts.open = counts.most = len(sockets)
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        now = time.monotonic()
        for e in sockets:
            if now >= e["next"]:
                e["next"] = now + args.interval
                e["scid"] = os.urandom(8)
                try:
                    e["sock"].sendto(initial(os.urandom(16), e["scid"], b""), target)
                    counts.sent += 1
                except (BlockingIOError, ConnectionRefusedError):
                    pass
            for d in waiting_datagrams(e["sock"]):
                if q.is_retry(d):
                    scid, token = parse_retry(d)
                    counts.closed += 1
                    try:
                        e["sock"].sendto(initial(scid, e["scid"], token), target)
                        counts.sent += 1
                    except (BlockingIOError, ConnectionRefusedError):
                        pass
                else:
                    counts.answered += 1
        counts.report_when_due(now)
        if args.interval > 0:
            time.sleep(0.005)
    os._exit(0)


IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux's value; Python 3.11 does not name it


def send_from(sock, source, datagram, target):
    """Sends `datagram` from the loopback address `source` (IP_PKTINFO's ipi_spec_dst)."""
    info = struct.pack("=I4s4s", 0, socket.inet_aton(source), bytes(4))
    sock.sendmsg([datagram], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, target)


def destination_id(datagram):
    """The Destination Connection ID of a long-header packet (the client's own Source Connection
    ID in what the server sends it), or None."""
    if len(datagram) < 6 or not datagram[0] & 0x80:
        return None
    return datagram[6:6 + datagram[5]]


def run_quic_retry_fresh(args, target, initial, parse_retry, is_retry, counts):
    """--rate clients a second, each from an address never used before: a tokenless Initial, the
    Retry followed with its token from the same address, then silence. One socket serves them
    all; what comes back finds its client by the connection ID the client chose."""
    sources = fresh_addresses(args.fresh_from)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.bind(("0.0.0.0", 0))
    sock.setblocking(False)
    clients = {}  # the client's Source Connection ID: its address
    forget = collections.deque()  # (when, Source Connection ID), oldest first
    begun = 0
    start = time.monotonic()
    end = start + args.seconds
    while (now := time.monotonic()) < end:
        due = int((now - start) * args.rate)
        while begun < due:
            begun += 1
            source, scid = next(sources), os.urandom(8)
            clients[scid] = source
            forget.append((now + 5.0, scid))
            try:
                send_from(sock, source, initial(os.urandom(16), scid, b""), target)
                counts.sent += 1
            except (BlockingIOError, ConnectionRefusedError):
                pass
        while forget and forget[0][0] <= now:
            clients.pop(forget.popleft()[1], None)
        counts.open = len(clients)
        counts.most = max(counts.most, counts.open)
        for d in waiting_datagrams(sock):
            if not is_retry(d):
                counts.answered += 1
                continue
            counts.closed += 1
            scid = destination_id(d)
            if scid in clients:
                server_id, token = parse_retry(d)
                try:
                    send_from(sock, clients[scid], initial(server_id, scid, token), target)
                    counts.sent += 1
                except (BlockingIOError, ConnectionRefusedError):
                    pass
        counts.report_when_due(now)
        time.sleep(0.001)
    counts.report()
    os._exit(0)


def unreadable_initial():
    """A QUIC version 1 Initial whose header is well formed and whose payload is random."""
    dcid = os.urandom(8 + os.urandom(1)[0] % 13)
    scid = os.urandom(8)
    # Long header, fixed bit, type Initial; the protected low bits are random as on the wire.
    head = bytes([0xc0 | (os.urandom(1)[0] & 0x0f)]) + struct.pack(">I", 1)
    head += bytes([len(dcid)]) + dcid + bytes([len(scid)]) + scid + b"\x00"  # no token
    rest = 1200 - len(head) - 2  # the packet number and the protected payload
    return head + struct.pack(">H", 0x4000 | rest) + os.urandom(rest)


def run_flood(args, target):
    """Sends Initials at --rate from one socket, each datagram's source address set by
    IP_PKTINFO; answers reach the same socket, as its port is the source port of them all."""
    sys.path.insert(0, HERE)
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    import quic_initial_flood as q

    if args.fresh:
        sources = fresh_addresses(args.fresh_from)
    else:
        sources = itertools.cycle([fixed_address(args.first_address + a) for a in range(args.addresses)])
    if args.mode == "quic-tokenless":
        # Building one takes about as long as sending ten: they are built ahead and sent in turn.
        public_key = X25519PrivateKey.generate().public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        pool = itertools.cycle([q.initial_packet(public_key) for _ in range(1024)])
        packet = lambda: next(pool)  # noqa: E731
    else:
        packet = unreadable_initial
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    sock.bind(("0.0.0.0", 0))
    sock.setblocking(False)

    counts = Counts()
    tried = 0  # the pace: a datagram the send buffer had no room for is not sent again
    start = time.monotonic()
    end = start + args.seconds
    while (now := time.monotonic()) < end:
        due = int((now - start) * args.rate) if args.rate > 0 else tried + 64
        while tried < due:
            tried += 1
            try:
                send_from(sock, next(sources), packet(), target)
                counts.sent += 1
            except (BlockingIOError, ConnectionRefusedError):
                pass
        for d in waiting_datagrams(sock):
            if q.is_retry(d):
                counts.closed += 1
            else:
                counts.answered += 1
        counts.report_when_due(now)
        if args.rate > 0:
            time.sleep(0.001)
    counts.report()
    os._exit(0)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--connect", required=True, help="HOST:PORT of the host")
    p.add_argument("--mode", choices=["tcp", "ws", "web", "refresh", "wrong-proof", "quic-retry",
                                      "quic-tokenless", "quic-unreadable"], default="tcp")
    p.add_argument("--first-address", type=int, default=10)
    p.add_argument("--addresses", type=int, default=16)
    p.add_argument("--per-address", type=int, default=1)
    p.add_argument("--fresh", action="store_true",
                   help="tcp, ws, web, wrong-proof: each connection from an address never used before; "
                        "quic-retry: each client; the floods: each datagram")
    p.add_argument("--fresh-from", default="127.1.0.1", help="the first of the addresses never used before")
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--interval", type=float, default=0.2,
                   help="quic-retry: seconds between a socket's Initials (0: as fast as it goes); refresh: "
                        "seconds between an address's connections")
    p.add_argument("--rate", type=float, default=10000.0,
                   help="the floods: datagrams a second (0: as fast as it goes); quic-retry with --fresh: "
                        "new clients a second")
    args = p.parse_args()
    host, port = args.connect.rsplit(":", 1)
    target = (host, int(port))
    if args.mode == "quic-retry":
        run_quic_retry(args, target)
    elif args.mode in ("quic-tokenless", "quic-unreadable"):
        run_flood(args, target)
    elif args.mode == "wrong-proof":
        run_wrong_proofs(args, target)
    else:
        asyncio.run(run_streams(args, target))


if __name__ == "__main__":
    main()
