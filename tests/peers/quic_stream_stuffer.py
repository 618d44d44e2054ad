#!/usr/bin/env python3
"""quic_stream_stuffer: a QUIC client that completes a handshake and then sends stream data that
its receiver can never read, as an attacker on the same network would, for the host's tests and
benchmark of what a connection may send before its session has authenticated it; or, in hello
mode, a controller that sends its first bytes and leaves at once.

Written from the wire format: QUIC version 1 (RFC 9000) with its packet protection (RFC 9001:
Initial keys from the version 1 salt, then the TLS 1.3 handshake and application secrets;
AES-128-GCM payloads, AES-ECB header protection) and a minimal TLS 1.3 client (RFC 8446):
X25519 key share, the cipher suite TLS_AES_128_GCM_SHA256 only, ALPN "vexo-quic/1", no
certificate check (the host's certificate is made per endpoint and never checked). It sends no
acknowledgements and never retransmits: loopback does not lose packets, and the receiver's
retransmissions do it no harm.

After the handshake it prints the server's limits, one line:
  LIMITS <initial_max_data> <initial_max_stream_data_uni> <initial_max_streams_uni> <initial_max_streams_bidi>
then, by --mode:
  overrun  sends offsets 1 to --bytes of one unidirectional stream, whatever the limits say,
           and waits --wait seconds for the server's close: prints CLOSED <error code in hex>
           (a transport error; APP <code> for an application close) or OPEN.
  unread   sends offsets 1 to the advertised limit of each stream the limits allow (never a
           stream's byte 0, so nothing can be read), unidirectional streams first, at most
           --bytes in all, at --rate bytes a second; prints one JSON line of what it sent
           ("bytes", "streams", "seconds", "closed": the server's close code or null), holds the
           connection --wait seconds (or until the server closes it), then closes it itself
           (application close 0) unless the server did.
  hello    prints READY, waits --pause seconds, then sends --hello (hex) on the stream of channel
           byte 6 (a client unidirectional stream: the channel byte, then the bytes) in one packet,
           with the stream's end in the same STREAM frame unless --stays; then listens --wait
           seconds and prints SERVER <bytes the server sent on its streams>, and closes
           (application close 0) unless the server did. With --early the hello leaves during the
           handshake instead, in a 1-RTT packet sent just before the datagram of the client's
           Finished (as a client's datagrams that cross reordered would arrive); READY then comes
           once the handshake is done, and FIRST <milliseconds from the client's Finished to the
           server's first stream bytes> once those came within --wait, after which it closes at
           once (SERVER comes all the same).
--local-ip sends from that address.
"""

import argparse
import json
import os
import socket
import struct
import time

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

INITIAL_SALT_V1 = bytes.fromhex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a")
VERSION_1 = 1
DATAGRAM = 1200
ALPN = b"vexo-quic/1"
INITIAL, HANDSHAKE, APPLICATION = 0, 2, 3  # packet number spaces by long-header type (3: 1-RTT)


# --- key derivation (RFC 8446 section 7.1, RFC 9001 section 5) -----------------------------

def sha256(data):
    h = hashes.Hash(hashes.SHA256())
    h.update(data)
    return h.finalize()


def hmac_sha256(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def hkdf_extract(salt, ikm):
    return hmac_sha256(salt, ikm)


def hkdf_expand_label(secret, label, context, length):
    full = b"tls13 " + label
    info = struct.pack(">H", length) + bytes([len(full)]) + full + bytes([len(context)]) + context
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac_sha256(secret, block + info + bytes([counter]))
        out += block
        counter += 1
    return out[:length]


class Keys:
    """One direction's packet protection keys."""

    def __init__(self, secret):
        self.aead = AESGCM(hkdf_expand_label(secret, b"quic key", b"", 16))
        self.iv = hkdf_expand_label(secret, b"quic iv", b"", 12)
        self.hp = hkdf_expand_label(secret, b"quic hp", b"", 16)

    def nonce(self, pn):
        return self.iv[:4] + (int.from_bytes(self.iv[4:], "big") ^ pn).to_bytes(8, "big")

    def mask(self, sample):
        e = Cipher(algorithms.AES(self.hp), modes.ECB()).encryptor()
        return e.update(sample) + e.finalize()


def initial_keys(dcid):
    initial = hkdf_extract(INITIAL_SALT_V1, dcid)
    return (Keys(hkdf_expand_label(initial, b"client in", b"", 32)),
            Keys(hkdf_expand_label(initial, b"server in", b"", 32)))


# --- wire helpers ----------------------------------------------------------------------------

def varint(v):
    if v < 0x40:
        return bytes([v])
    if v < 0x4000:
        return struct.pack(">H", 0x4000 | v)
    if v < 0x40000000:
        return struct.pack(">I", 0x80000000 | v)
    return struct.pack(">Q", 0xc000000000000000 | v)


def read_varint(buf, at):
    first = buf[at]
    size = 1 << (first >> 6)
    value = first & 0x3f
    for b in buf[at + 1:at + size]:
        value = (value << 8) | b
    return value, at + size


def extension(kind, body):
    return struct.pack(">HH", kind, len(body)) + body


def decode_pn(truncated, pn_len, largest):
    # RFC 9000 appendix A.3
    expected = largest + 1
    win = 1 << (pn_len * 8)
    half = win // 2
    candidate = (expected & ~(win - 1)) | truncated
    if candidate <= expected - half and candidate < (1 << 62) - win:
        return candidate + win
    if candidate > expected + half and candidate >= win:
        return candidate - win
    return candidate


# --- the client --------------------------------------------------------------------------------

class Client:
    def __init__(self, target, local_ip=None):
        self.target = target
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
        if local_ip:
            self.sock.bind((local_ip, 0))
        self.sock.connect(target)
        self.dcid = os.urandom(16)
        self.scid = os.urandom(8)
        self.key = X25519PrivateKey.generate()
        client_in, server_in = initial_keys(self.dcid)
        self.send_keys = {INITIAL: client_in}
        self.recv_keys = {INITIAL: server_in}
        self.next_pn = {INITIAL: 0, HANDSHAKE: 0, APPLICATION: 0}
        self.largest = {INITIAL: -1, HANDSHAKE: -1, APPLICATION: -1}
        self.crypto = {INITIAL: {}, HANDSHAKE: {}}  # received CRYPTO data by offset
        self.crypto_used = {INITIAL: 0, HANDSHAKE: 0}
        self.transcript = b""
        self.server_params = {}
        self.handshake_done = False
        self.closed = None  # ("transport" | "application", code)
        self.stream_bytes = 0  # STREAM frame bytes the server sent, on any stream
        self.early_frame = None  # frames sent in a 1-RTT packet before the client's Finished
        self.finished_at = None  # when the client's Finished left
        self.first_stream_at = None  # when the server's first stream bytes came

    # --- TLS ---------------------------------------------------------------------------------
    def client_hello(self):
        params = b"".join([
            varint(0x0f) + varint(len(self.scid)) + self.scid,  # initial_source_connection_id
            varint(0x04) + varint(4) + varint(1 << 20),          # initial_max_data
            varint(0x07) + varint(4) + varint(1 << 20),          # initial_max_stream_data_uni
            varint(0x09) + varint(1) + varint(16),               # initial_max_streams_uni
        ])
        public = self.key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        extensions = b"".join([
            extension(43, b"\x02\x03\x04"),                                    # supported_versions: TLS 1.3
            extension(10, b"\x00\x02\x00\x1d"),                                # supported_groups: x25519
            extension(13, b"\x00\x06\x04\x03\x08\x04\x08\x07"),                # signature_algorithms
            extension(51, struct.pack(">HHH", 36, 0x1d, 32) + public),        # key_share
            extension(16, struct.pack(">HB", len(ALPN) + 1, len(ALPN)) + ALPN),  # ALPN
            extension(0x39, params),                                           # quic_transport_parameters
        ])
        body = (b"\x03\x03" + os.urandom(32) + b"\x00" + b"\x00\x02\x13\x01" + b"\x01\x00" +
                struct.pack(">H", len(extensions)) + extensions)
        return b"\x01" + struct.pack(">I", len(body))[1:] + body

    def on_server_hello(self, msg):
        body = msg[4:]
        at = 2 + 32
        at += 1 + body[at]  # legacy session id
        suite = struct.unpack(">H", body[at:at + 2])[0]
        if suite != 0x1301:
            raise SystemExit("server chose cipher suite %04x" % suite)
        at += 3
        ext_end = at + 2 + struct.unpack(">H", body[at:at + 2])[0]
        at += 2
        shared = None
        while at < ext_end:
            kind, length = struct.unpack(">HH", body[at:at + 4])
            data = body[at + 4:at + 4 + length]
            if kind == 51:
                shared = self.key.exchange(X25519PublicKey.from_public_bytes(data[4:36]))
            at += 4 + length
        if shared is None:
            raise SystemExit("no key share in the ServerHello")
        early = hkdf_extract(b"\x00" * 32, b"\x00" * 32)
        derived = hkdf_expand_label(early, b"derived", sha256(b""), 32)
        self.hs_secret = hkdf_extract(derived, shared)
        th = sha256(self.transcript)
        self.c_hs = hkdf_expand_label(self.hs_secret, b"c hs traffic", th, 32)
        s_hs = hkdf_expand_label(self.hs_secret, b"s hs traffic", th, 32)
        self.send_keys[HANDSHAKE] = Keys(self.c_hs)
        self.recv_keys[HANDSHAKE] = Keys(s_hs)

    def on_encrypted_extensions(self, msg):
        body = msg[4:]
        end = 2 + struct.unpack(">H", body[:2])[0]
        at = 2
        while at < end:
            kind, length = struct.unpack(">HH", body[at:at + 4])
            if kind == 0x39:
                params = body[at + 4:at + 4 + length]
                p = 0
                while p < len(params):
                    pid, p = read_varint(params, p)
                    plen, p = read_varint(params, p)
                    value = params[p:p + plen]
                    p += plen
                    if pid in (0x04, 0x05, 0x06, 0x07, 0x08, 0x09):
                        self.server_params[pid] = read_varint(value, 0)[0]
            at += 4 + length

    def on_server_finished(self):
        th = sha256(self.transcript)
        derived = hkdf_expand_label(self.hs_secret, b"derived", sha256(b""), 32)
        master = hkdf_extract(derived, b"\x00" * 32)
        c_ap = hkdf_expand_label(master, b"c ap traffic", th, 32)
        s_ap = hkdf_expand_label(master, b"s ap traffic", th, 32)
        finished_key = hkdf_expand_label(self.c_hs, b"finished", b"", 32)
        verify = hmac_sha256(finished_key, th)
        finished = b"\x14" + struct.pack(">I", len(verify))[1:] + verify
        self.send_keys[APPLICATION] = Keys(c_ap)
        self.recv_keys[APPLICATION] = Keys(s_ap)
        if self.early_frame:
            # The first stream bytes leave ahead of the handshake's last datagram: the server
            # reads them before it can open them, and keeps them until the handshake completes.
            self.sock.send(self.packet(APPLICATION, self.early_frame))
        self.send_packet(HANDSHAKE, b"\x06" + varint(0) + varint(len(finished)) + finished)
        self.finished_at = time.monotonic()

    def take_crypto(self, space):
        """Handles the handshake messages complete so far in the space's CRYPTO stream."""
        data = self.crypto[space]
        stream = b""
        while len(stream) in data:
            stream += data[len(stream)]
        while True:
            used = self.crypto_used[space]
            if len(stream) < used + 4:
                return
            length = int.from_bytes(stream[used + 1:used + 4], "big")
            if len(stream) < used + 4 + length:
                return
            msg = stream[used:used + 4 + length]
            self.crypto_used[space] = used + 4 + length
            kind = msg[0]
            if kind == 20:  # server Finished: the transcript for the application secrets includes it
                self.transcript += msg
                self.on_server_finished()
                continue
            self.transcript += msg
            if kind == 2:
                self.on_server_hello(msg)
            elif kind == 8:
                self.on_encrypted_extensions(msg)

    # --- packets -------------------------------------------------------------------------------
    def protect(self, space, header_without_pn, pn, payload, pn_len=4):
        keys = self.send_keys[space]
        header = header_without_pn + pn.to_bytes(pn_len, "big")
        sealed = keys.aead.encrypt(keys.nonce(pn), payload, header)
        pn_at = len(header_without_pn)
        mask = keys.mask(sealed[4 - pn_len:4 - pn_len + 16])
        first = header[0] ^ (mask[0] & (0x0f if header[0] & 0x80 else 0x1f))
        pn_bytes = bytes(b ^ m for b, m in zip(header[pn_at:], mask[1:1 + pn_len]))
        return bytes([first]) + header[1:pn_at] + pn_bytes + sealed

    def packet(self, space, payload, pad_to=0):
        pn = self.next_pn[space]
        self.next_pn[space] += 1
        pn_len = 4
        if space == APPLICATION:
            head = bytes([0x40 | (pn_len - 1)]) + self.dcid
            return self.protect(space, head, pn, payload)
        kind = 0 if space == INITIAL else 2
        head = bytes([0xc0 | (kind << 4) | (pn_len - 1)]) + struct.pack(">I", VERSION_1)
        head += bytes([len(self.dcid)]) + self.dcid + bytes([len(self.scid)]) + self.scid
        if space == INITIAL:
            head += varint(0)  # no token
        if pad_to:
            room = pad_to - len(head) - 2 - pn_len - 16
            payload += b"\x00" * max(0, room - len(payload))
        head += struct.pack(">H", 0x4000 | (pn_len + len(payload) + 16))
        return self.protect(space, head, pn, payload, pn_len)

    def send_packet(self, space, payload, pad_to=0):
        self.sock.send(self.packet(space, payload, pad_to))

    def unprotect(self, space, datagram, start, pn_at, end):
        keys = self.recv_keys.get(space)
        if keys is None:
            return None
        mask = keys.mask(datagram[pn_at + 4:pn_at + 20])
        first = datagram[start] ^ (mask[0] & (0x0f if datagram[start] & 0x80 else 0x1f))
        pn_len = (first & 3) + 1
        truncated = int.from_bytes(bytes(b ^ m for b, m in zip(datagram[pn_at:pn_at + pn_len], mask[1:])), "big")
        pn = decode_pn(truncated, pn_len, self.largest[space])
        header = bytes([first]) + datagram[start + 1:pn_at] + truncated.to_bytes(pn_len, "big")
        try:
            payload = keys.aead.decrypt(keys.nonce(pn), datagram[pn_at + pn_len:end], header)
        except Exception:
            return None
        self.largest[space] = max(self.largest[space], pn)
        return payload

    def receive(self, datagram):
        at = 0
        while at < len(datagram):
            first = datagram[at]
            if first & 0x80:
                kind = (first >> 4) & 3
                if kind == 3:  # Retry: not followed
                    return
                p = at + 5
                dcid_len = datagram[p]
                p += 1 + dcid_len
                scid_len = datagram[p]
                scid = datagram[p + 1:p + 1 + scid_len]
                p += 1 + scid_len
                if kind == 0:
                    token_len, p = read_varint(datagram, p)
                    p += token_len
                length, p = read_varint(datagram, p)
                end = p + length
                space = INITIAL if kind == 0 else HANDSHAKE
                payload = self.unprotect(space, datagram, at, p, end)
                if payload is not None:
                    self.dcid = scid  # the server's chosen connection ID
                    self.on_frames(space, payload)
                at = end
            else:
                payload = self.unprotect(APPLICATION, datagram, at, at + 1 + len(self.scid), len(datagram))
                if payload is not None:
                    self.on_frames(APPLICATION, payload)
                return

    def on_frames(self, space, payload):
        at = 0
        while at < len(payload):
            kind, at = read_varint(payload, at)
            if kind in (0x00, 0x01, 0x1e):  # PADDING, PING, HANDSHAKE_DONE
                if kind == 0x1e:
                    self.handshake_done = True
            elif kind in (0x02, 0x03):  # ACK
                _, at = read_varint(payload, at)
                _, at = read_varint(payload, at)
                count, at = read_varint(payload, at)
                _, at = read_varint(payload, at)
                for _ in range(count * 2 + (3 if kind == 0x03 else 0)):
                    _, at = read_varint(payload, at)
            elif kind == 0x06:  # CRYPTO
                offset, at = read_varint(payload, at)
                length, at = read_varint(payload, at)
                self.crypto[space][offset] = payload[at:at + length]
                at += length
                self.take_crypto(space)
            elif kind == 0x07:  # NEW_TOKEN
                length, at = read_varint(payload, at)
                at += length
            elif 0x08 <= kind <= 0x0f:  # STREAM
                _, at = read_varint(payload, at)
                if kind & 0x04:
                    _, at = read_varint(payload, at)
                if kind & 0x02:
                    length, at = read_varint(payload, at)
                else:
                    length = len(payload) - at
                self.stream_bytes += length
                if self.first_stream_at is None:
                    self.first_stream_at = time.monotonic()
                at += length
            elif kind in (0x10, 0x12, 0x13, 0x14, 0x16, 0x17, 0x19):  # one varint each
                _, at = read_varint(payload, at)
            elif kind in (0x11, 0x15):  # MAX_STREAM_DATA, STREAM_DATA_BLOCKED
                _, at = read_varint(payload, at)
                _, at = read_varint(payload, at)
            elif kind in (0x04, 0x05):  # RESET_STREAM, STOP_SENDING
                for _ in range(3 if kind == 0x04 else 2):
                    _, at = read_varint(payload, at)
            elif kind == 0x18:  # NEW_CONNECTION_ID
                _, at = read_varint(payload, at)
                _, at = read_varint(payload, at)
                at += 1 + payload[at] + 16
            elif kind in (0x1a, 0x1b):  # PATH_CHALLENGE, PATH_RESPONSE
                at += 8
            elif kind in (0x1c, 0x1d):  # CONNECTION_CLOSE
                code, at = read_varint(payload, at)
                if kind == 0x1c:
                    _, at = read_varint(payload, at)
                length, at = read_varint(payload, at)
                at += length
                self.closed = ("transport" if kind == 0x1c else "application", code)
            elif kind in (0x30, 0x31):  # DATAGRAM
                if kind == 0x31:
                    length, at = read_varint(payload, at)
                    at += length
                else:
                    at = len(payload)
            else:
                return  # a frame this client does not know: the rest of the packet is skipped

    def poll(self, seconds):
        """Receives for up to `seconds` (at least one pass)."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            self.sock.settimeout(max(left, 0.0001))
            try:
                datagram = self.sock.recv(65536)
            except (socket.timeout, BlockingIOError):
                return
            except ConnectionRefusedError:
                self.closed = self.closed or ("transport", -1)
                return
            self.receive(datagram)
            if left <= 0:
                return

    def handshake(self, seconds=5.0):
        hello = self.client_hello()
        self.transcript = hello
        self.send_packet(INITIAL, b"\x06" + varint(0) + varint(len(hello)) + hello, pad_to=DATAGRAM)
        deadline = time.monotonic() + seconds
        while not self.handshake_done and not self.closed and time.monotonic() < deadline:
            self.poll(0.05)
        return self.handshake_done

    # --- application data -------------------------------------------------------------------
    @staticmethod
    def stream_frame(stream_id, offset, data, fin=False):
        # STREAM with its offset and length fields, and the FIN bit when the stream ends here.
        return bytes([0x0f if fin else 0x0e]) + varint(stream_id) + varint(offset) + varint(len(data)) + data

    def send_stream(self, stream_id, offset, data, fin=False):
        self.sock.send(self.packet(APPLICATION, self.stream_frame(stream_id, offset, data, fin)))

    def send_range(self, stream_id, start, end, pacer=None):
        """Sends offsets [start, end) of the stream in datagram-sized pieces; returns the bytes sent."""
        piece = DATAGRAM - 60
        sent = 0
        offset = start
        while offset < end and not self.closed:
            n = min(piece, end - offset)
            try:
                self.send_stream(stream_id, offset, b"\x5a" * n)
            except ConnectionRefusedError:
                self.closed = ("transport", -1)
                break
            sent += n
            offset += n
            if pacer:
                pacer(n)
        return sent

    def close(self):
        self.send_packet(APPLICATION, b"\x1d" + varint(0) + varint(0))


def close_text(closed):
    if closed is None:
        return None
    kind, code = closed
    return ("APP %d" % code) if kind == "application" else hex(code)


def main():
    parser = argparse.ArgumentParser(description="QUIC stream data that cannot be read")
    parser.add_argument("--target", required=True, help="HOST:PORT of the QUIC server")
    parser.add_argument("--mode", choices=("overrun", "unread", "hello"), required=True)
    parser.add_argument("--bytes", type=int, default=200_000)
    parser.add_argument("--rate", type=float, default=50e6, help="bytes a second in unread mode")
    parser.add_argument("--wait", type=float, default=3.0)
    parser.add_argument("--local-ip", help="the address to send from")
    parser.add_argument("--pause", type=float, default=0.0, help="seconds between READY and the hello")
    parser.add_argument("--hello", default="00000001", help="the first bytes of the session, hex")
    parser.add_argument("--stays", action="store_true", help="hello mode: the stream does not end")
    parser.add_argument("--early", action="store_true",
                        help="hello mode: the hello leaves before the client's Finished")
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    client = Client((host, int(port)), args.local_ip)
    hello_frame = Client.stream_frame(2, 0, b"\x06" + bytes.fromhex(args.hello), fin=not args.stays)
    if args.mode == "hello" and args.early:
        client.early_frame = hello_frame
    if not client.handshake():
        print("NOHANDSHAKE", close_text(client.closed), flush=True)
        raise SystemExit(1)
    p = client.server_params
    print("LIMITS", p.get(0x04, 0), p.get(0x07, 0), p.get(0x09, 0), p.get(0x08, 0), flush=True)

    if args.mode == "hello":
        print("READY", flush=True)
        if not args.early:
            time.sleep(args.pause)
            client.sock.send(client.packet(APPLICATION, hello_frame))
        deadline = time.monotonic() + args.wait
        while not client.closed and time.monotonic() < deadline:
            if args.early and client.first_stream_at is not None:
                print("FIRST %d" % round((client.first_stream_at - client.finished_at) * 1000), flush=True)
                break
            client.poll(0.05 if not args.early else 0.005)
        print("SERVER", client.stream_bytes, flush=True)
        if not client.closed:
            client.close()
        return

    if args.mode == "overrun":
        client.send_range(2, 1, args.bytes + 1)
        deadline = time.monotonic() + args.wait
        while not client.closed and time.monotonic() < deadline:
            client.poll(0.05)
        if client.closed:
            kind, code = client.closed
            print("CLOSED", ("APP %d" % code) if kind == "application" else hex(code), flush=True)
        else:
            print("OPEN", flush=True)
            client.close()
        return

    started = time.monotonic()
    budget = min(args.bytes, p.get(0x04, 0))
    sent_total = 0

    def pacer(n):
        nonlocal sent_total
        sent_total += n
        due = started + sent_total / args.rate
        if sent_total % (64 * 1024) < n:
            client.poll(0)
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)

    streams = 0
    plan = [(4 * i + 2, p.get(0x07, 0)) for i in range(p.get(0x09, 0))]   # client unidirectional
    plan += [(4 * i, p.get(0x06, 0)) for i in range(p.get(0x08, 0))]      # client bidirectional
    for stream_id, limit in plan:
        # The highest offset of each stream counts against the connection's limit in full.
        top = min(limit, budget)
        if top < 2 or client.closed:
            break
        client.send_range(stream_id, 1, top, pacer)
        budget -= top
        streams += 1
    seconds = time.monotonic() - started
    print(json.dumps({"bytes": sent_total, "streams": streams, "seconds": round(seconds, 3),
                      "closed": close_text(client.closed)}), flush=True)
    deadline = time.monotonic() + args.wait
    while not client.closed and time.monotonic() < deadline:
        client.poll(0.05)
    if not client.closed:
        client.close()
    print("END", close_text(client.closed) or "closed by us", flush=True)


if __name__ == "__main__":
    main()
