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

It prints "RELAY <ip:port>" and "OBSERVER <ip:port>", then "READY", and serves until killed.
"""
import argparse
import selectors
import socket
import sys

OBS_MAGIC = b"ZANUR-OBS1"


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
    args = parser.parse_args()

    relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay.bind((args.host, args.relay_port))
    observer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    observer.bind((args.host, args.observer_port))
    print("RELAY", address_text(relay.getsockname()))
    print("OBSERVER", address_text(observer.getsockname()))
    print("READY", flush=True)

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
            if len(data) < 11 or data[0] != 5 or int.from_bytes(data[1:3], "big") != len(data) - 3:
                continue
            tag = data[3:11]
            members = pairs.setdefault(tag, [])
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
