"""The controller's data-channel end: headless Chromium running webrtc_page/session.html, served
by a small HTTP server on loopback through which the controller relays the page's offer to the
host and the host's answer back, gives the page its orders and reads its reports."""

import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webrtc_page", "session.html")


class PageRelay:
    def __init__(self, browser="/usr/bin/chromium"):
        self.offers = queue.Queue()
        self.answers = queue.Queue()
        self.orders = queue.Queue()
        self.events = queue.Queue()
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, body, kind="application/json"):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def body(self):
                return self.rfile.read(int(self.headers.get("Content-Length", "0")))

            def do_GET(self):
                if self.path == "/":
                    with open(PAGE, "rb") as f:
                        self.reply(f.read(), "text/html; charset=utf-8")
                elif self.path == "/next":
                    try:
                        order = relay.orders.get(timeout=5)
                    except queue.Empty:
                        order = {"op": "wait"}
                    self.reply(json.dumps(order))
                else:
                    self.send_error(404)

            def do_POST(self):
                if self.path == "/offer":
                    relay.offers.put(self.body().decode())
                    try:
                        answer = relay.answers.get(timeout=30)
                    except queue.Empty:
                        answer = ""
                    self.reply(answer, "text/plain")
                elif self.path == "/event":
                    try:
                        relay.events.put(json.loads(self.body()))
                    except ValueError:
                        pass
                    self.reply("{}")
                else:
                    self.send_error(404)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.profile = tempfile.mkdtemp(prefix="vexo-webrtc-page-")
        url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        # Its own process group, so that every helper process ends with it.
        self.browser = subprocess.Popen(
            [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
             "--user-data-dir=" + self.profile, "--allow-loopback-in-peer-connection",
             "--disable-features=WebRtcHideLocalIpsWithMdns", "--remote-debugging-port=0", url],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def order(self, op):
        self.orders.put({"op": op})

    def take_offer(self, timeout):
        try:
            return self.offers.get(timeout=timeout)
        except queue.Empty:
            return None

    def give_answer(self, sdp):
        self.answers.put(sdp)

    def take_event(self, timeout=0.0):
        try:
            return self.events.get(timeout=timeout) if timeout > 0 else self.events.get_nowait()
        except queue.Empty:
            return None

    def close(self):
        try:
            os.killpg(self.browser.pid, signal.SIGTERM)
            self.browser.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.profile, ignore_errors=True)
