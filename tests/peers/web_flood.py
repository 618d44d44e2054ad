#!/usr/bin/python3
"""A small HTTP/1.1 flood against a web server, for end-to-end tests.

Opens --per-address connections from each of --addresses loopback addresses (127.0.0.N from
--first-address on) and keeps them open, reopening each one a moment after the server closes it:

  slow  sends a request head one byte every --byte-interval seconds and never ends it;
  idle  sends one whole GET with keep-alive, reads the response, then stays idle.

Every half second it prints one line, "open N most M closed C answered A": connections open now,
the most open at once, how many the server closed, how many whole responses came back. It ends
after --seconds, or as soon as its standard output is closed. Written from the HTTP/1.1 wire
format (RFC 9112), with nothing but the standard library.
"""

import argparse
import asyncio
import os
import time


class Counts:
    def __init__(self):
        self.open = 0
        self.most = 0
        self.closed = 0
        self.answered = 0

    def opened(self):
        self.open += 1
        self.most = max(self.most, self.open)

    def line(self):
        return f"open {self.open} most {self.most} closed {self.closed} answered {self.answered}"


async def read_response(reader):
    """Reads one response (head and a content-length body); False when the server closed first."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    await reader.readexactly(length)
    return True


async def one_connection(source, host, port, mode, interval, counts):
    head = (f"GET / HTTP/1.1\r\nhost: {host}:{port}\r\nuser-agent: web-flood\r\n"
            "accept: */*\r\nx-padding: " + "a" * 200 + "\r\n\r\n").encode()
    while True:
        try:
            reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0))
        except OSError:
            await asyncio.sleep(0.05)
            continue
        counts.opened()
        try:
            if mode == "slow":
                # Never the last byte: the head stays incomplete for as long as the server waits.
                for i in range(len(head) - 1):
                    writer.write(head[i:i + 1])
                    await writer.drain()
                    try:
                        got = await asyncio.wait_for(reader.read(1), timeout=interval)
                        if not got:
                            break  # closed by the server
                    except asyncio.TimeoutError:
                        pass
            else:
                writer.write(head)
                await writer.drain()
                if await read_response(reader):
                    counts.answered += 1
                while await reader.read(4096):
                    pass
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        finally:
            counts.open -= 1
            counts.closed += 1
            writer.close()
        await asyncio.sleep(0.05)


async def report(counts, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        await asyncio.sleep(0.5)
        try:
            print(counts.line(), flush=True)
        except (BrokenPipeError, OSError):
            return  # whoever read the lines has gone: stop


async def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--connect", required=True, help="HOST:PORT of the web server")
    p.add_argument("--mode", choices=["slow", "idle"], required=True)
    p.add_argument("--first-address", type=int, default=10, help="the first source is 127.0.0.N")
    p.add_argument("--addresses", type=int, default=16)
    p.add_argument("--per-address", type=int, default=8)
    p.add_argument("--byte-interval", type=float, default=1.0, help="slow: seconds between bytes")
    p.add_argument("--seconds", type=float, default=20.0, help="ends after this long (at most 120)")
    a = p.parse_args()
    if a.addresses < 1 or a.first_address < 1 or a.first_address + a.addresses > 255:
        p.error("the addresses must stay within 127.0.0.1 to 127.0.0.254")
    if a.addresses * a.per_address > 1000:
        p.error("at most 1000 connections")
    host, port = a.connect.rsplit(":", 1)
    counts = Counts()
    tasks = [asyncio.create_task(one_connection(f"127.0.0.{a.first_address + n}", host, int(port), a.mode,
                                                a.byte_interval, counts))
             for n in range(a.addresses) for _ in range(a.per_address)]
    await report(counts, min(a.seconds, 120.0))
    # Ends at once, its connections with it: a task's cancellation can be lost inside
    # asyncio.wait_for (Python 3.11), and waiting for every task could then last for ever.
    os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
