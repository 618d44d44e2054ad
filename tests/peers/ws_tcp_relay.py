#!/usr/bin/python3
"""Carries one TCP connection over the host's "/vexo" WebSocket, as a browser page would.

Listens on a loopback port and prints "PORT n"; the first connection it accepts gets a
WebSocket to ws://127.0.0.1:HOST_PORT/vexo (python3-websockets), and bytes go both ways, each
read toward the host as one binary message. It ends when that connection is over, or after
--seconds. Usage: ws_tcp_relay.py HOST_PORT [--seconds S]
"""
import argparse
import asyncio
import os

import websockets
from websockets.exceptions import ConnectionClosed


async def to_host(reader, ws):
    try:
        while data := await reader.read(65536):
            await ws.send(data)
    except (OSError, ConnectionClosed):
        pass
    await ws.close()


async def from_host(ws, writer):
    try:
        async for message in ws:
            writer.write(message if isinstance(message, bytes) else message.encode())
            await writer.drain()
    except (OSError, ConnectionClosed):
        pass
    writer.close()


async def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("host_port", type=int)
    p.add_argument("--seconds", type=float, default=60.0)
    a = p.parse_args()
    done = asyncio.Event()

    async def carry(reader, writer):
        try:
            async with websockets.connect(f"ws://127.0.0.1:{a.host_port}/vexo", max_size=None, compression=None,
                                          ping_interval=None, open_timeout=10, close_timeout=5) as ws:
                await asyncio.gather(to_host(reader, ws), from_host(ws, writer))
        except (OSError, ConnectionClosed, asyncio.TimeoutError, websockets.InvalidHandshake):
            writer.close()
        finally:
            done.set()

    server = await asyncio.start_server(carry, "127.0.0.1", 0)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    try:
        await asyncio.wait_for(done.wait(), a.seconds)
    except asyncio.TimeoutError:
        pass
    os._exit(0)  # at once, whatever is still carried


if __name__ == "__main__":
    asyncio.run(main())
