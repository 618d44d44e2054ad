#!/usr/bin/python3
"""Opens a page in headless Chromium and watches, in real time, the text of one element.

    chromium_page_state.py URL [--element ID] [--until TEXT ...] [--timeout SECONDS]

The browser is driven over its DevTools protocol: the page is loaded, then the element's text
is read every 100 ms until it is one of the --until texts or the time is up. A virtual-time
dump of the page would not do: virtual time runs ahead while a WebSocket waits for its
answer, so the page would be read before the answer came on a busy machine.

Prints "state <text>" (the element's last text, "-" when it never appeared), then the
browser's own log (its stderr), where refused resources and policy messages show.
"""
import argparse
import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets


def wait_for_port(profile, proc, deadline):
    path = os.path.join(profile, "DevToolsActivePort")
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with open(path) as f:
                first = f.readline().strip()
            if first:
                return int(first)
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return None


def page_socket_url(port, deadline):
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
                for target in json.load(r):
                    if target.get("type") == "page" and "webSocketDebuggerUrl" in target:
                        return target["webSocketDebuggerUrl"]
        except OSError:
            pass
        time.sleep(0.1)
    return None


async def watch(socket_url, args, deadline):
    async with websockets.connect(socket_url, max_size=None) as ws:
        next_id = 0

        async def call(method, params=None):
            nonlocal next_id
            next_id += 1
            await ws.send(json.dumps({"id": next_id, "method": method, "params": params or {}}))
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                message = json.loads(await asyncio.wait_for(ws.recv(), left))
                if message.get("id") == next_id:
                    return message.get("result")

        await call("Page.navigate", {"url": args.url})
        expression = ("(() => { const e = document.getElementById(" + json.dumps(args.element) + ");"
                      " return e ? e.textContent : '-'; })()")
        state = "-"
        while time.monotonic() < deadline:
            result = await call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
            if result and "result" in result:
                state = str(result["result"].get("value", "-"))
                if state in args.until:
                    break
            await asyncio.sleep(0.1)
        return state


def end_group(proc):
    """Ends the browser and the helpers of its process group."""
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except OSError:
            pass
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("url")
    p.add_argument("--element", default="state")
    p.add_argument("--until", nargs="+", default=["echo-ok", "echo-wrong", "ws-error"])
    p.add_argument("--timeout", type=float, default=60.0)
    args = p.parse_args()
    deadline = time.monotonic() + args.timeout
    profile = tempfile.mkdtemp(prefix="chromium-page-state-")
    log = open(os.path.join(profile, "stderr.log"), "w+")
    proc = subprocess.Popen(
        ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
         "--remote-debugging-port=0", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    state = "-"
    try:
        port = wait_for_port(profile, proc, deadline)
        socket_url = page_socket_url(port, deadline) if port else None
        if socket_url:
            state = asyncio.run(watch(socket_url, args, deadline))
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as e:
        print(f"error {e}")
    finally:
        end_group(proc)
    print(f"state {state}")
    log.seek(0)
    sys.stdout.write(log.read())
    log.close()
    shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
