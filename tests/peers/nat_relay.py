#!/usr/bin/env python3
"""A small UDP relay and observed-address observer for the NAT traversal tests, written from
the wire formats:

relay frame: kind (1 byte), payload length (16-bit big-endian), payload; one frame per datagram.
A data frame (kind 5) carries an 8-byte session tag, then one QUIC datagram. The relay pairs two
peers by tag: the first two source addresses that send a data frame with a tag form the pair
(an empty data frame, length 8, only registers its sender), and every data frame of one member is
forwarded unchanged to the other. Frames of other kinds, bad lengths or a third sender are dropped.

observer: a request is "ZANUR-OBS1", a 16-byte token and 70 zero bytes (96 bytes); the reply,
sent from the socket the request reached, is "ZANUR-OBS1", the same token and the request's
source address as text ("a.b.c.d:port", or "[v6]:port").

With --relay-id the relay first authenticates each peer as a rendezvous relay does: a hello
(kind 1: the peer's Ed25519 public key and the grant's token text) is answered with a challenge
(kind 2: 32 random bytes); a response (kind 3) must be the peer's signature of
"zanur-relay-challenge-v1", a zero byte, the relay id, SHA-256 of the token text and the
challenge. Then the peer is paired (kind 4): over UDP at once, with the 8-byte tag of its
token's data frames (the first 8 bytes of SHA-256 of the token); a bad signature is denied
(kind 6). With --tcp-port, --cert and --key the same handshake runs inside TLS over TCP; there the
paired frame (empty) goes to both peers of a token once the second has authenticated, and the
relay then copies the bytes of each stream to the other.

--tcp-mode makes the TLS side misbehave for tests: "deny-challenge" answers the hello with a
denied frame (kind 6), "deny-paired" sends denied instead of paired, "close-after-response" closes
after reading the response, "oversize-challenge" announces a challenge of 1,025 bytes.

When one peer of a tunnel ends its stream (its close_notify, or the end of its TCP connection),
the relay passes the end on to the other as --tcp-end says: "fin" ends the TCP connection's
sending side (no close_notify), "close-notify" sends a TLS close_notify (RFC 8446 section 6.1) and
leaves the TCP connection open; it goes on carrying the other peer's bytes until that one ends
too. With --tcp-leave-after-us N the relay plays a peer that leaves right behind its first
bytes: N microseconds after it forwarded the first bytes of a tunnel (from whichever peer spoke
first), it passes that peer's end on as above and forwards nothing more from it, while it still
carries the other peer's bytes to it, so that it sees whether it was answered; it then prints
"ENDED <n>" for the n-th such tunnel.

It prints "RELAY <ip:port>" and "OBSERVER <ip:port>" (and "TCP <ip:port>"), then "READY", and
serves until killed.
"""
import argparse
import contextlib
import hashlib
import os
import select
import selectors
import socket
import ssl
import sys
import threading
import time

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

OBS_MAGIC = b"ZANUR-OBS1"
LABEL = b"zanur-relay-challenge-v1"


def frame(kind, payload=b""):
    return bytes([kind]) + len(payload).to_bytes(2, "big") + payload


def verified(relay_id, public_key, token, challenge, signature):
    message = LABEL + b"\x00" + relay_id + hashlib.sha256(token).digest() + challenge
    try:
        Ed25519PublicKey.from_public_bytes(public_key).verify(signature, message)
        return True
    except (InvalidSignature, ValueError):
        return False


def tag_of(token):
    return hashlib.sha256(token).digest()[:8]


class TcpRelay:
    """The TLS tunnel side: authenticates each connection, pairs two by token, then splices."""

    def __init__(self, relay_id, context, mode="normal", end="fin", leave_after=None):
        self.mode = mode
        self.end = end
        self.leave_after = leave_after
        self.relay_id = relay_id
        self.context = context
        self.waiting = {}  # token -> the first authenticated connection
        self.lock = threading.Lock()
        self.ended = 0  # tunnels whose early leaver's end was passed on

    def serve(self, listener):
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=self.peer, args=(raw,), daemon=True).start()

    @staticmethod
    def read_frame(conn):
        head = b""
        while len(head) < 3:
            chunk = conn.recv(3 - len(head))
            if not chunk:
                return None, None
            head += chunk
        size = int.from_bytes(head[1:3], "big")
        payload = b""
        while len(payload) < size:
            chunk = conn.recv(size - len(payload))
            if not chunk:
                return None, None
            payload += chunk
        return head[0], payload

    def peer(self, raw):
        try:
            # Each record leaves as it is written, as the host's side of the tunnel does.
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = self.context.wrap_socket(raw, server_side=True)
            kind, hello = self.read_frame(conn)
            if kind != 1 or hello is None or len(hello) < 33:
                conn.close()
                return
            key, token = hello[:32], hello[32:]
            if self.mode == "deny-challenge":
                conn.sendall(frame(6))
                return self.finish(conn)
            if self.mode == "oversize-challenge":
                conn.sendall(frame(2, bytes(1025)))
                return self.finish(conn)
            challenge = os.urandom(32)
            conn.sendall(frame(2, challenge))
            kind, signature = self.read_frame(conn)
            if self.mode == "close-after-response":
                return self.finish(conn)
            if self.mode == "deny-paired":
                conn.sendall(frame(6))
                return self.finish(conn)
            if kind != 3 or not verified(self.relay_id, key, token, challenge, signature):
                conn.sendall(frame(6))
                conn.close()
                return
            with self.lock:
                other = self.waiting.pop(token, None)
                if other is None:
                    self.waiting[token] = conn
                    return
            for c in (other, conn):
                c.sendall(frame(4))
            threading.Thread(target=self.splice, args=(other, conn), daemon=True).start()
        except (OSError, ssl.SSLError):
            pass

    @staticmethod
    def finish(conn):
        """Ends the sending side and waits for the peer to close, so that what was sent is read
        before the connection goes (a close with unread bytes would reset it)."""
        try:
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(5)
            while conn.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass
        conn.close()

    def splice(self, a, b):
        """Carries each peer's bytes to the other until both have ended, passing each end on. One
        thread serves both directions: a TLS connection is never used by two threads at once."""
        other = {a: b, b: a}
        sel = selectors.DefaultSelector()
        for c in other:
            c.setblocking(False)
            sel.register(c, selectors.EVENT_READ)
        live = 2
        spoken = False
        try:
            while live:
                for key, _ in sel.select():
                    src = key.fileobj
                    if not spoken and self.leave_after is not None:
                        # The tunnel's first bytes, and their sender's end right behind them: on
                        # time whatever else the machine runs, as far as the system lets it.
                        with realtime():
                            ended, sent_at = self.forward(src, other[src])
                            if sent_at is not None:
                                spoken = True
                                until = sent_at + self.leave_after
                                while time.perf_counter() < until:
                                    pass  # a sleep this short oversleeps by far
                                sel.unregister(src)
                                live -= 1
                                self.pass_end(src, other[src])
                        if sent_at is not None:
                            self.say_ended()
                            continue
                    else:
                        ended, sent_at = self.forward(src, other[src])
                        spoken = spoken or sent_at is not None
                    if not ended:
                        continue
                    sel.unregister(src)
                    live -= 1
                    self.pass_end(src, other[src])
        finally:
            for c in other:
                c.close()

    def say_ended(self):
        """Prints "ENDED <n>" once the n-th tunnel's early leaver has had its end passed on."""
        with self.lock:
            self.ended += 1
            print("ENDED", self.ended, flush=True)

    @staticmethod
    def forward(src, dst):
        """Forwards what has come from src until a read would wait: whether src has ended, and when
        the last bytes went (time.perf_counter; None when none came)."""
        sent_at = None
        while True:
            try:
                data = src.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                return False, sent_at
            except (OSError, ssl.SSLError):
                return True, sent_at
            if not data:
                return True, sent_at
            send_all(dst, data)
            sent_at = time.perf_counter()

    def pass_end(self, src, dst):
        """Passes src's end on to dst."""
        if self.end == "close-notify":
            # Taken first: the close_notify's second step reads dst and would drop its bytes.
            self.forward(dst, src)
            try:
                dst.unwrap()  # sends the close_notify, then finds dst's own not there yet
            except (OSError, ssl.SSLError, ValueError):
                pass
            return
        try:
            socket.socket.shutdown(dst, socket.SHUT_WR)  # the TCP end alone: dst's TLS goes on reading
        except OSError:
            pass


@contextlib.contextmanager
def realtime():
    """Runs the calling thread under the real-time scheduler, so that no other process takes its
    core, where the system allows it (root); as it is elsewhere."""
    try:
        before = os.sched_getscheduler(0), os.sched_getparam(0)
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    except (OSError, AttributeError):
        yield
        return
    try:
        yield
    finally:
        os.sched_setscheduler(0, before[0], before[1])


def send_all(conn, data):
    """Sends all of data on a socket that does not block; a peer that is gone takes nothing."""
    view = memoryview(data)
    while view:
        try:
            view = view[conn.send(view):]
        except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
            select.select([], [conn], [], 1.0)
        except (OSError, ssl.SSLError, ValueError):
            return


def address_text(addr):
    host, port = addr[0], addr[1]
    if ":" in host:
        return "[%s]:%d" % (host, port)
    return "%s:%d" % (host, port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--relay-port", type=int, default=0)
    parser.add_argument("--observer-port", type=int, default=0)
    parser.add_argument("--relay-id", help="hex: authenticate peers with this relay id first")
    parser.add_argument("--tcp-port", type=int, help="also serve the TLS tunnel on this port (0: any)")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tcp-mode", default="normal",
                        choices=["normal", "deny-challenge", "deny-paired", "close-after-response", "oversize-challenge"])
    parser.add_argument("--tcp-end", default="fin", choices=["fin", "close-notify"],
                        help="how a tunnel peer's end is passed on to the other")
    parser.add_argument("--tcp-leave-after-us", type=int,
                        help="end the first peer to speak this long after forwarding its first bytes")
    args = parser.parse_args()
    relay_id = bytes.fromhex(args.relay_id) if args.relay_id else None

    relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay.bind((args.host, args.relay_port))
    observer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    observer.bind((args.host, args.observer_port))
    print("RELAY", address_text(relay.getsockname()))
    print("OBSERVER", address_text(observer.getsockname()))
    if args.tcp_port is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.host, args.tcp_port))
        listener.listen(16)
        print("TCP", address_text(listener.getsockname()))
        leave_after = None if args.tcp_leave_after_us is None else args.tcp_leave_after_us / 1e6
        relay_tcp = TcpRelay(relay_id, context, args.tcp_mode, args.tcp_end, leave_after)
        threading.Thread(target=relay_tcp.serve, args=(listener,), daemon=True).start()
    print("READY", flush=True)
    challenges = {}  # source -> (key, token, challenge)

    pairs = {}  # tag -> [address, ...] (at most two)
    sel = selectors.DefaultSelector()
    sel.register(relay, selectors.EVENT_READ, "relay")
    sel.register(observer, selectors.EVENT_READ, "observer")
    while True:
        for key, _ in sel.select():
            sock = key.fileobj
            try:
                data, source = sock.recvfrom(70000)
            except (ConnectionRefusedError, ConnectionResetError):
                continue
            if key.data == "observer":
                if len(data) == 96 and data.startswith(OBS_MAGIC) and data[26:] == bytes(70):
                    reply = OBS_MAGIC + data[10:26] + address_text(source).encode()
                    sock.sendto(reply, source)
                continue
            if len(data) < 3 or int.from_bytes(data[1:3], "big") != len(data) - 3:
                continue
            if relay_id is not None and data[0] == 1 and len(data) >= 36:
                # A repeated hello gets the same challenge, so that a response to it that
                # crosses the repeat still verifies.
                known = challenges.get(source)
                if known is None or known[:2] != (data[3:35], data[35:]):
                    known = (data[3:35], data[35:], os.urandom(32))
                    challenges[source] = known
                sock.sendto(frame(2, known[2]), source)
                continue
            if relay_id is not None and data[0] == 3 and source in challenges:
                key, token, challenge = challenges[source]
                if not verified(relay_id, key, token, challenge, data[3:]):
                    sock.sendto(frame(6), source)
                    continue
                members = pairs.setdefault(tag_of(token), [])
                if source not in members and len(members) < 2:
                    members.append(source)
                sock.sendto(frame(4, tag_of(token)), source)
                continue
            if len(data) < 11 or data[0] != 5:
                continue
            tag = data[3:11]
            members = pairs.setdefault(tag, [])
            if relay_id is not None and source not in members:
                continue  # only authenticated peers send data
            if source not in members:
                if len(members) == 2:
                    continue
                members.append(source)
            if len(data) == 11:
                continue
            for other in members:
                if other != source:
                    sock.sendto(data, other)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
