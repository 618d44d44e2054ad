#!/usr/bin/env python3
"""quic_initial_flood: floods a QUIC server with client Initial packets, as an attacker on the
same network would, for the host's flood test and benchmark.

Written from the wire format: QUIC version 1 long-header Initial packets (RFC 9000 section 17.2.2)
protected with the Initial keys (RFC 9001 section 5.2: HKDF from the version 1 salt and the
packet's Destination Connection ID; AES-128-GCM payload, AES-ECB header protection), each
carrying a complete TLS 1.3 ClientHello (RFC 8446 section 4.1.2: X25519 key share, ALPN
"vexo-quic/1", QUIC transport parameters with initial_source_connection_id) in a CRYPTO frame,
padded to 1,200 bytes. Every packet has a Destination Connection ID of its own, so each one asks
the server for a new handshake. The flooder never answers: it does not follow a Retry.

The packets leave from --ports sockets on each of --addresses loopback addresses (127.0.0.2 on),
at --rate packets a second (0: as fast as possible), until --count packets went out or --seconds
passed. It prints FLOODING when the first packet leaves, and at the end one JSON line: packets and
bytes sent, datagrams and bytes received back, Retry packets among them, and the largest ratio of
bytes received to bytes sent on any one socket (the server must keep it at most 3 for addresses
it has not validated).
"""

import argparse
import json
import os
import socket
import struct
import time

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

INITIAL_SALT_V1 = bytes.fromhex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a")
VERSION_1 = 1
DATAGRAM = 1200


def hkdf_extract(salt, ikm):
    h = hmac.HMAC(salt, hashes.SHA256())
    h.update(ikm)
    return h.finalize()


def hkdf_expand_label(secret, label, length):
    full = b"tls13 " + label
    info = struct.pack(">H", length) + bytes([len(full)]) + full + b"\x00"
    return HKDFExpand(hashes.SHA256(), length, info).derive(secret)


def client_initial_keys(dcid):
    initial = hkdf_extract(INITIAL_SALT_V1, dcid)
    client = hkdf_expand_label(initial, b"client in", 32)
    return (hkdf_expand_label(client, b"quic key", 16), hkdf_expand_label(client, b"quic iv", 12),
            hkdf_expand_label(client, b"quic hp", 16))


def varint(v):
    if v < 0x40:
        return bytes([v])
    if v < 0x4000:
        return struct.pack(">H", 0x4000 | v)
    return struct.pack(">I", 0x80000000 | v)


def extension(kind, body):
    return struct.pack(">HH", kind, len(body)) + body


def client_hello(public_key, scid):
    params = varint(0x0f) + varint(len(scid)) + scid                      # initial_source_connection_id
    params += varint(0x04) + varint(4) + varint(1 << 20)                  # initial_max_data
    alpn = b"vexo-quic/1"
    extensions = b"".join([
        extension(43, b"\x02\x03\x04"),                                    # supported_versions: TLS 1.3
        extension(10, b"\x00\x02\x00\x1d"),                                # supported_groups: x25519
        extension(13, b"\x00\x04\x04\x03\x08\x04"),                        # signature_algorithms
        extension(51, struct.pack(">HHH", 36, 0x1d, 32) + public_key),     # key_share
        extension(16, struct.pack(">HB", len(alpn) + 1, len(alpn)) + alpn),  # ALPN
        extension(0x39, params),                                           # quic_transport_parameters
    ])
    body = (b"\x03\x03" + os.urandom(32) + b"\x00" + b"\x00\x06\x13\x01\x13\x02\x13\x03" + b"\x01\x00" +
            struct.pack(">H", len(extensions)) + extensions)
    return b"\x01" + struct.pack(">I", len(body))[1:] + body


def initial_packet(public_key):
    dcid, scid = os.urandom(16), os.urandom(8)
    key, iv, hp = client_initial_keys(dcid)
    hello = client_hello(public_key, scid)
    frames = b"\x06" + varint(0) + varint(len(hello)) + hello
    pn_len = 4
    head = bytes([0xc0 | (pn_len - 1)]) + struct.pack(">I", VERSION_1)
    head += bytes([len(dcid)]) + dcid + bytes([len(scid)]) + scid + varint(0)  # no token
    # Length covers the packet number and the protected payload; the payload is padded so that
    # the whole datagram is 1,200 bytes.
    payload_len = DATAGRAM - len(head) - 2 - pn_len - 16
    frames += b"\x00" * (payload_len - len(frames))
    head += struct.pack(">H", 0x4000 | (pn_len + payload_len + 16))
    pn = 0
    header = head + pn.to_bytes(pn_len, "big")
    nonce = iv[:-8] + (int.from_bytes(iv[-8:], "big") ^ pn).to_bytes(8, "big")
    protected = AESGCM(key).encrypt(nonce, frames, header)
    sample = protected[4 - pn_len:4 - pn_len + 16]
    encryptor = Cipher(algorithms.AES(hp), modes.ECB()).encryptor()
    mask = encryptor.update(sample) + encryptor.finalize()
    first = bytes([header[0] ^ (mask[0] & 0x0f)])
    pn_bytes = bytes(b ^ m for b, m in zip(header[len(head):], mask[1:1 + pn_len]))
    packet = first + head[1:] + pn_bytes + protected
    assert len(packet) == DATAGRAM
    return packet


def is_retry(datagram):
    return len(datagram) > 5 and datagram[0] & 0xf0 == 0xf0 and datagram[1:5] == b"\x00\x00\x00\x01"


def main():
    parser = argparse.ArgumentParser(description="QUIC Initial flood")
    parser.add_argument("--target", required=True, help="HOST:PORT of the QUIC server")
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--seconds", type=float, default=30.0, help="upper bound of the flood's length")
    parser.add_argument("--rate", type=float, default=0.0, help="packets per second (0: as fast as possible)")
    parser.add_argument("--addresses", type=int, default=8, help="source addresses 127.0.0.2 on")
    parser.add_argument("--ports", type=int, default=16, help="sockets per source address")
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    target = (host, int(port))

    public_key = X25519PrivateKey.generate().public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    packets = [initial_packet(public_key) for _ in range(args.count)]

    sockets = []
    for a in range(args.addresses):
        for _ in range(args.ports):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            s.bind(("127.0.0.%d" % (2 + a), 0))
            s.setblocking(False)
            sockets.append(s)
    sent = [0] * len(sockets)
    received = [0] * len(sockets)
    answers = retries = 0

    def drain():
        nonlocal answers, retries
        for i, s in enumerate(sockets):
            while True:
                try:
                    d = s.recv(65536)
                except (BlockingIOError, ConnectionRefusedError):
                    break
                received[i] += len(d)
                answers += 1
                retries += is_retry(d)

    print("FLOODING", flush=True)
    start = time.monotonic()
    deadline = start + args.seconds
    n = 0
    while n < len(packets) and time.monotonic() < deadline:
        if n % 64 == 0:
            drain()
        if args.rate > 0:
            due = start + n / args.rate
            now = time.monotonic()
            if due > now:
                time.sleep(min(due - now, 0.05))
                continue
        i = n % len(sockets)
        try:
            sockets[i].sendto(packets[n], target)
            sent[i] += len(packets[n])
        except (BlockingIOError, ConnectionRefusedError):
            pass
        n += 1
    flood_seconds = time.monotonic() - start
    # Answers still on their way (retransmitted flights) are counted for a short while.
    settle = time.monotonic() + 1.0
    while time.monotonic() < settle:
        drain()
        time.sleep(0.05)
    ratio = max((r / s for r, s in zip(received, sent) if s), default=0.0)
    print(json.dumps({"packets": n, "bytes_sent": sum(sent), "seconds": round(flood_seconds, 3),
                      "answers": answers, "bytes_received": sum(received), "retries": retries,
                      "max_ratio": round(ratio, 3)}), flush=True)


if __name__ == "__main__":
    main()
