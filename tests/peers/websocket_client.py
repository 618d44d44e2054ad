#!/usr/bin/python3
"""A WebSocket client of the host's "/vexo" endpoint, with python3-websockets.

The host side in the test echoes what it receives, answers b"BIG!" with 65,537 bytes in one
write and b"BYE!" by ending its side. Each scenario prints "ok NAME" or "fail NAME: why".
Usage: websocket_client.py PORT
"""
import asyncio
import sys

import websockets
from websockets.exceptions import ConnectionClosed

PORT = int(sys.argv[1])
URI = f"ws://127.0.0.1:{PORT}/vexo"
LIMIT = 10


def connect(**kw):
    return websockets.connect(URI, max_size=None, compression=None, open_timeout=LIMIT,
                              close_timeout=LIMIT, ping_interval=None, **kw)


async def echo():
    async with connect(origin=f"http://127.0.0.1:{PORT}") as ws:
        data = bytes(range(256)) * 40
        await ws.send(data)
        got = b""
        while len(got) < len(data):
            got += await asyncio.wait_for(ws.recv(), LIMIT)
        assert got == data, "echo differs"


async def big_write():
    async with connect() as ws:
        await ws.send(b"BIG!")
        frames = []
        while sum(map(len, frames)) < 65537:
            frames.append(await asyncio.wait_for(ws.recv(), LIMIT))
        assert len(frames) >= 2, f"{len(frames)} frame(s)"
        assert max(map(len, frames)) <= 65536, f"a frame of {max(map(len, frames))} bytes"
        assert b"".join(frames) == bytes(i % 251 for i in range(65537)), "bytes differ"


async def text_closes():
    async with connect() as ws:
        await ws.send("text")
        try:
            await asyncio.wait_for(ws.recv(), LIMIT)
            raise AssertionError("the connection stayed open")
        except ConnectionClosed:
            # No Close frame came: the host dropped the connection.
            assert ws.close_rcvd is None, f"close frame {ws.close_rcvd}"


async def ping_pong():
    async with connect() as ws:
        waiter = await ws.ping(b"x" * 125)
        await asyncio.wait_for(waiter, LIMIT)


async def client_closes():
    ws = await connect()
    await ws.send(b"hello")
    assert await asyncio.wait_for(ws.recv(), LIMIT) == b"hello"
    await ws.close(1000)
    assert ws.close_rcvd is not None, "no close frame from the host"


async def host_closes():
    ws = await connect()
    await ws.send(b"BYE!")
    try:
        await asyncio.wait_for(ws.recv(), LIMIT)
        raise AssertionError("the connection stayed open")
    except ConnectionClosed:
        assert ws.close_rcvd is not None and ws.close_rcvd.code == 1000, f"close {ws.close_rcvd}"


async def foreign_origin_refused():
    try:
        async with connect(origin="http://evil.example"):
            raise AssertionError("accepted")
    except websockets.exceptions.InvalidStatusCode as e:
        assert e.status_code == 403, e.status_code


async def main():
    failed = 0
    for scenario in (echo, big_write, text_closes, ping_pong, client_closes, host_closes, foreign_origin_refused):
        try:
            await scenario()
            print("ok", scenario.__name__, flush=True)
        except Exception as e:  # every failure is reported, then the next scenario runs
            failed += 1
            print("fail", scenario.__name__ + ":", type(e).__name__, e, flush=True)
    return failed


sys.exit(1 if asyncio.run(main()) else 0)
