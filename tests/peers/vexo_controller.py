#!/usr/bin/python3
"""A controller for the vexo secure channel, written apart from the host's code.

It speaks the controller side of the session protocol to a host over any byte stream:
ClientHello, the checks of the host-binding proof and of the signed ServerHello, the
channel keys, sealed records in both directions, the password authentication (code 1)
or the unattended authentication (code 35) with the check of the host's answering proof,
and the six verification words with their 12-digit code.

Use it as a module:

    ctl = Controller(socket.create_connection((host, port)))
    hello = ctl.handshake()
    result = ctl.authenticate("password", name="Tech")
    ctl.send(20, b'{"x":1}'); code, body = ctl.recv()
    words, code = ctl.sas()

or from the command line (one JSON object is printed on standard output):

    vexo_controller.py --connect 127.0.0.1:4000 --password secret --name Tech --echo hello

The command's exit status says how it went: 0 let in, 3 refused (a wrong password, the person's
no, a busy host), 1 anything else.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import queue
import socket
import struct
import sys
import threading
import time

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

# Frame types.
CLIENT_HELLO, SERVER_HELLO, HOST_BINDING, SEALED, REFUSAL = 1, 2, 3, 0x10, 0x7F

# Session message codes used here.
AUTH, WAITING, AUTH_RESULT, UNATTENDED_AUTH, GOODBYE = 1, 2, 3, 35, 48

LABEL_HELLO_SIG = b"vexo v1 server sig\x00"
LABEL_KEY_C2H = b"vexo1 key c2h"
LABEL_KEY_H2C = b"vexo1 key h2c"
LABEL_HOST_BINDING = b"vexo1 host binding sig\x00"
LABEL_CLIENT_PROOF = b"vexo1 client proof\x00"
LABEL_SERVER_PROOF = b"vexo1 server proof\x00"
LABEL_UNATTENDED_CLIENT = b"vexo1 unattended client proof\x00"
LABEL_UNATTENDED_SERVER = b"vexo1 unattended server proof\x00"
LABEL_SAS = b"vexo1 sas wordset\x00"

WORDS = """
able acid acorn actor adult agent alarm album alert alpha amber anchor angle ankle apple april
arena armor arrow atlas attic autumn avocado bacon badge bakery balloon bamboo banana banjo barrel basil
basket beach beacon bear beaver bench berry bicycle bishop blanket blossom board bonus border bottle bracket
brave bread bridge bronze brush bucket buffalo butter cabin cactus camel camera candle canoe canyon carbon
carpet castle cedar cement cherry chess circle citrus clock cloud cobalt cobra coconut comet copper coral
cotton cricket crystal dairy daisy dancer delta desert diamond dinner dolphin donkey dragon drum eagle earth
echo elbow ember engine falcon feather ferry fiber field finger flame flute forest fossil fountain fox
galaxy garden garlic gentle giant ginger glacier glove goat golden grape gravel guitar hammer harbor harvest
helmet hero honey horizon hunter igloo island ivory jacket jaguar jasmine jelly jungle kayak kettle kingdom
kitten koala ladder lagoon lantern lava lemon lily lion lizard lobster magnet mango maple marble meadow
melon mirror monkey mosaic motor mountain muffin napkin nebula nectar needle nickel noodle nutmeg oasis ocean
olive onion orange orbit orchid otter oyster paddle palace panda paper parrot peach pearl pepper piano
pilot planet plum pocket pony potato prism puzzle quartz quiet rabbit radar rain raven ribbon river
robot rocket saddle sail salmon sandal saturn scarf shadow silver sketch socket spider spring statue summer
sunset swan tablet tiger timber tomato tractor tulip tundra tunnel turtle umbrella unicorn valley vapor velvet
violin volcano wagon walnut water whale whisker willow window winter wizard yellow yogurt zebra zinc zipper
""".split()
assert len(WORDS) == 256

# The longest frame the host may send: the paced sender writes each one as a blob, and a blob is
# at most this many bytes (type byte and payload). The host reads at most 1,049,600 bytes of
# payload, but what it sends is bounded by the blob alone: a first image of a busy screen can
# go above a megabyte.
MAX_FRAME_LENGTH = 16_777_216


class VexoFailure(Exception):
    """A failed step; `kind` is a short machine-readable name."""

    def __init__(self, kind, detail=""):
        super().__init__(f"{kind}: {detail}" if detail else kind)
        self.kind = kind
        self.detail = detail


class Refused(VexoFailure):
    """The host sent a Refusal frame in place of its ServerHello."""

    def __init__(self, reason):
        super().__init__("refusal_frame", str(reason))
        self.reason = reason


def sha256(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p)
    return h.digest()


def hmac_sha256(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def pbkdf2(secret, salt, iterations):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations).derive(secret)


def sas_from_transcript(transcript):
    """The six words and the 12-digit code both people compare."""
    h = sha256(LABEL_SAS, transcript)
    words = [WORDS[b] for b in h[:6]]
    value = int.from_bytes(h[6:11], "big")
    if value >= 10**12:
        value -= 10**12
    return words, f"{value:012d}"


def group_code(code):
    return " ".join(code[i:i + 4] for i in range(0, 12, 4))


def fingerprint(data):
    digest = sha256(data)[:16].hex()
    return " ".join(digest[i:i + 4] for i in range(0, 32, 4))


class Stream:
    """Frames over a socket: u32 big-endian length (type byte + payload), type, payload."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.rate = None  # bytes a second, when reads are held to a slow link's pace
        # time.monotonic() after which a read in progress gives up (socket.timeout) even while
        # bytes keep coming: a large frame on a slow link takes seconds to arrive. What was
        # read stays buffered for the next try.
        self.deadline = None

    def limit_rate(self, bytes_per_second):
        """From now on the bytes are read no faster than this, as over a slow link: what the
        host sends beyond it waits in the socket buffers, and the acknowledgements come late."""
        self.rate = bytes_per_second
        self.rate_start = time.monotonic()
        self.rate_bytes = 0

    def send_frame(self, frame_type, payload):
        self.sock.sendall(struct.pack(">IB", len(payload) + 1, frame_type) + payload)

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, n):
        while len(self.buffer) < n:
            if self.deadline is not None and time.monotonic() >= self.deadline:
                raise socket.timeout("the read's time is up")
            chunk = self.sock.recv(65536 if self.rate is None else 8192)
            if not chunk:
                raise VexoFailure("closed", "the host closed the connection")
            self.buffer += chunk
            if self.rate is not None:
                self.rate_bytes += len(chunk)
                delay = self.rate_start + self.rate_bytes / self.rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)

    def recv_frame(self):
        self._fill(4)
        (length,) = struct.unpack(">I", self.buffer[:4])
        if length == 0 or length > MAX_FRAME_LENGTH:
            raise VexoFailure("bad_frame", f"length {length}")
        self._fill(4 + length)
        frame_type, payload = self.buffer[4], self.buffer[5:4 + length]
        self.buffer = self.buffer[4 + length:]
        return frame_type, payload


class Controller:
    def __init__(self, sock, *, ephemeral=None, nonce=None, device_public=None, device_id=None,
                 expect_identity=None):
        self.stream = Stream(sock)
        self.ephemeral = X25519PrivateKey.from_private_bytes(ephemeral) if ephemeral else X25519PrivateKey.generate()
        self.nonce = nonce or os.urandom(32)
        self.device_public = device_public
        self.device_id = device_id
        self.expect_identity = expect_identity
        self.transcript = None
        self.salt = None
        self.iterations = None
        self.identity = None
        self.binding_checked = False
        self.send_key = self.recv_key = None
        self.send_counter = self.recv_counter = 0
        self.waited = False  # the host said it asks its user (or its engine) first
        self.result_at = None  # time.monotonic() when the authentication result arrived
        self.goodbye = None  # the code of the host's goodbye, once one arrived

    # --- handshake -------------------------------------------------------------------

    def client_hello(self):
        public = self.ephemeral.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return bytes([1]) + public + self.nonce

    def handshake(self):
        hello_out = self.client_hello()
        self.stream.send_frame(CLIENT_HELLO, hello_out)
        frame_type, payload = self.stream.recv_frame()
        binding = None
        if frame_type == HOST_BINDING:
            binding = payload
            frame_type, payload = self.stream.recv_frame()
        if frame_type == REFUSAL:
            raise Refused(payload[0] if payload else -1)
        if frame_type != SERVER_HELLO or len(payload) != 181:
            raise VexoFailure("protocol", f"expected a ServerHello, got type {frame_type} of {len(payload)} bytes")
        if payload[0] != 1:
            raise VexoFailure("unsupported_version", str(payload[0]))
        hello, signature = payload[:117], payload[117:]
        host_ephemeral = hello[1:33]
        self.salt = hello[65:81]
        (self.iterations,) = struct.unpack(">I", hello[81:85])
        self.identity = hello[85:117]
        try:
            Ed25519PublicKey.from_public_bytes(self.identity).verify(
                signature, LABEL_HELLO_SIG + sha256(hello_out, hello))
        except InvalidSignature:
            raise VexoFailure("bad_host_signature")
        if self.expect_identity is not None and self.identity != self.expect_identity:
            raise VexoFailure("unexpected_identity", self.identity.hex())
        if self.device_public is not None:
            self._check_binding(binding)
        self.transcript = sha256(hello_out, payload)
        shared = self.ephemeral.exchange(X25519PublicKey.from_public_bytes(host_ephemeral))
        if shared == bytes(32):
            raise VexoFailure("bad_ephemeral_key")
        self.send_key = HKDF(hashes.SHA256(), 32, self.transcript, LABEL_KEY_C2H).derive(shared)
        self.recv_key = HKDF(hashes.SHA256(), 32, self.transcript, LABEL_KEY_H2C).derive(shared)
        return {
            "salt": self.salt.hex(),
            "iterations": self.iterations,
            "identity": self.identity.hex(),
            "fingerprint": fingerprint(self.identity),
            "binding_checked": self.binding_checked,
        }

    def _check_binding(self, binding):
        if binding is None or len(binding) != 65 or binding[0] != 1:
            raise VexoFailure("bad_host_binding", "missing or malformed")
        message = LABEL_HOST_BINDING + self.device_id + self.identity
        try:
            Ed25519PublicKey.from_public_bytes(self.device_public).verify(binding[1:], message)
        except InvalidSignature:
            raise VexoFailure("bad_host_binding", "signature")
        self.binding_checked = True

    # --- records ---------------------------------------------------------------------

    @staticmethod
    def _nonce(counter):
        return bytes(4) + counter.to_bytes(8, "big")

    def seal(self, code, body=b""):
        """The complete Sealed frame for one message; spends one send counter value."""
        sealed = ChaCha20Poly1305(self.send_key).encrypt(self._nonce(self.send_counter), bytes([code]) + body,
                                                          bytes([SEALED]))
        self.send_counter += 1
        return struct.pack(">IB", len(sealed) + 1, SEALED) + sealed

    def send(self, code, body=b""):
        self.stream.send_raw(self.seal(code, body))

    def recv(self):
        """The next message from the host as (code, body)."""
        frame_type, payload = self.stream.recv_frame()
        if frame_type != SEALED:
            raise VexoFailure("protocol", f"frame type {frame_type} after the handshake")
        try:
            plain = ChaCha20Poly1305(self.recv_key).decrypt(self._nonce(self.recv_counter), payload, bytes([SEALED]))
        except InvalidTag:
            raise VexoFailure("aead_failure")
        self.recv_counter += 1
        if not plain:
            raise VexoFailure("protocol", "empty message")
        if plain[0] == GOODBYE and len(plain) > 1:
            self.goodbye = plain[1]
        return plain[0], plain[1:]

    # --- authentication --------------------------------------------------------------

    def authenticate(self, password, name=""):
        key = pbkdf2(password.encode(), self.salt, self.iterations)
        proof = hmac_sha256(key, LABEL_CLIENT_PROOF, self.transcript)
        name_bytes = name.encode()
        self.send(AUTH, bytes([len(name_bytes)]) + name_bytes + proof)
        return self._auth_result(key, LABEL_SERVER_PROOF, proof)

    def authenticate_unattended(self, ticket, secret, name=""):
        key = pbkdf2(secret.encode(), self.salt, self.iterations)
        ticket_bytes = ticket.encode()
        proof = hmac_sha256(key, LABEL_UNATTENDED_CLIENT, self.transcript, sha256(ticket_bytes))
        name_bytes = name.encode()
        body = struct.pack(">H", len(ticket_bytes)) + ticket_bytes + bytes([len(name_bytes)]) + name_bytes + proof
        self.send(UNATTENDED_AUTH, body)
        return self._auth_result(key, LABEL_UNATTENDED_SERVER, proof)

    def _auth_result(self, key, server_label, client_proof):
        while True:
            code, body = self.recv()
            if code == WAITING:
                self.waited = True
                continue  # the host asks its user first
            self.result_at = time.monotonic()
            if code != AUTH_RESULT or len(body) < 2:
                raise VexoFailure("protocol", f"expected an authentication result, got code {code}")
            accepted, reason = body[0] == 1, body[1]
            if not accepted:
                return {"accepted": False, "reason": reason}
            if len(body) != 34:
                raise VexoFailure("bad_server_proof", "missing")
            if not hmac.compare_digest(body[2:], hmac_sha256(key, server_label, self.transcript, client_proof)):
                raise VexoFailure("bad_server_proof")
            return {"accepted": True, "reason": reason}

    def sas(self):
        return sas_from_transcript(self.transcript)


# --- screen frames ------------------------------------------------------------------------

FRAME_ACK, FRAME_PIECE, LEGACY_FRAME, FRAME_TIMING, CONTROL = 25, 24, 17, 26, 20
PROBE = 32  # 8 bytes; the host answers each with code 33
CHAT = 30  # a JSON chat message: {"t": "msg", "id": ..., "text": ..., "at": ...}


class FramePieces:
    """A frame message put together from its pieces (code FRAME_PIECE): flag 1 starts a message,
    flag 2 ends it; the rest of each piece is the next part of it."""

    def __init__(self):
        self.pieces = bytearray()

    def add(self, body):
        """The whole message when this piece ends one, otherwise None."""
        if body[0] & 1:
            self.pieces = bytearray()
        self.pieces += body[1:]
        return bytes(self.pieces) if body[0] & 2 else None


def watch_frames(ctl, args, chats):
    """Asks for frames, reassembles and decodes them with the independent decoder, acknowledges
    each one, and reports what arrived, with the code that carried it (17 for legacy frames, 24
    for pieces), and when (time.monotonic()); the texts of the chat messages that come meanwhile
    go into `chats` as they arrive."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "codec"))
    try:
        import numpy as np
        import vexo_decode
    except ImportError as e:
        sys.exit(f"--frames needs numpy (Debian: python3-numpy, as /usr/bin/python3 has it): {e}")

    request = {"frames": args.frames}
    if args.frames == "video":
        request["codecs"] = args.codecs.split(",")
        if args.overlay:
            request["overlay"] = True
    if args.link_report:
        request["linkReport"] = True
    if args.timing:
        request["timing"] = True
    result = {}
    next_message = ctl.recv

    def bind_image_stream():
        # The QUIC image stream: prove the binding, then read frame pieces from both carriers.
        bind = bytes.fromhex(args.quic_bind)
        ctl.send(CONTROL, json.dumps({"quic": {"bind": base64.b64encode(bind).decode()}}).encode())
        result["quic_bind_sent"] = time.monotonic()
        return both_carriers(ctl, args.quic_images, args.timeout)

    bind_later = args.quic_bind is not None and args.quic_bind_after is not None
    if args.quic_bind is not None and not bind_later:
        next_message = bind_image_stream()
    if args.read_rate is not None:
        ctl.stream.limit_rate(args.read_rate * 1000)
    ctl.send(CONTROL, json.dumps(request).encode())
    probe = [int(v) for v in args.probe.split(",")] if args.probe else None
    canvases = {}
    frames, link_reports, timings, other_codes = [], [], [], []
    pieces = FramePieces()
    video_out = open(args.video_out, "wb") if args.video_out else None
    thumbs_out = open(args.thumbs_out, "wb") if args.thumbs_out else None
    keyframe_sent = None

    # With --send-when the messages go out while watching, one each time the file appears; the
    # file is removed once its message is sent, so that the test knows when it went.
    sends_due = list(args.send) if args.send_when else []

    def mark_first_frame():
        # Tells a test that frames flow, so that it changes the screen while the controller watches.
        if args.first_frame_file and len(frames) == 1:
            open(args.first_frame_file, "w").close()

    started = time.monotonic()
    next_ping = started
    # Acknowledgements held back to go out together (--ack-every), as a controller that decodes
    # a batch of frames before it answers: the host sees them late and in bursts.
    held_acks = []
    next_ack_burst = started + (args.ack_every or 0)
    pause_at, pause_for = args.pause_read if args.pause_read else (None, None)

    def acknowledge_frame(frame_id, now):
        if not args.ack_every:
            ctl.send(FRAME_ACK, frame_id.to_bytes(4, "big"))
            return
        held_acks.append(frame_id)
        send_held_acks(now)

    def send_held_acks(now):
        nonlocal next_ack_burst
        if now < next_ack_burst:
            return
        next_ack_burst = now + args.ack_every
        if held_acks:
            ctl.stream.send_raw(b"".join(ctl.seal(FRAME_ACK, i.to_bytes(4, "big")) for i in held_acks))
            held_acks.clear()

    while time.monotonic() - started < args.watch and len(frames) < args.max_frames:
        if sends_due and os.path.exists(args.send_when):
            ctl.send(*sends_due.pop(0))
            os.remove(args.send_when)
        if args.ack_every:
            send_held_acks(time.monotonic())
        if pause_at is not None and "read_paused" not in result and time.monotonic() - started >= pause_at:
            # Nothing is read (nor answered) for a while: what the host sends waits in the buffers.
            result["read_paused"] = time.monotonic()
            time.sleep(pause_for)
            result["read_resumed"] = time.monotonic()
        if bind_later and "quic_bind_sent" not in result and time.monotonic() - started >= args.quic_bind_after:
            next_message = bind_image_stream()
        if args.keyframe_after is not None and keyframe_sent is None and time.monotonic() - started >= args.keyframe_after:
            ctl.send(CONTROL, json.dumps({"keyframe": True}).encode())
            keyframe_sent = time.monotonic()
            result["keyframe_sent"] = keyframe_sent
        if args.ping_every is not None and time.monotonic() >= next_ping:
            ctl.send(PROBE, os.urandom(8))
            result["pings"] = result.get("pings", 0) + 1
            next_ping = time.monotonic() + args.ping_every
        if args.frames == "video" or args.ping_every is not None:
            # A still screen sends nothing, and a ping is due on time: wait in short steps (what
            # was read is kept).
            step = 0.25
            if args.ping_every is not None:
                step = max(0.01, min(step, next_ping - time.monotonic()))
            ctl.stream.sock.settimeout(step)
            if args.ping_every is not None and next_message == ctl.recv:
                ctl.stream.deadline = time.monotonic() + step
            try:
                code, body = next_message() if next_message == ctl.recv else next_message(step)
            except socket.timeout:
                continue
            finally:
                ctl.stream.sock.settimeout(args.timeout)
                ctl.stream.deadline = None
        else:
            code, body = next_message()
        now = time.monotonic()
        via = "session"
        if code == STREAM_PIECE:
            code, via = FRAME_PIECE, "stream"
        if code == CONTROL:
            try:
                obj = json.loads(body)
            except ValueError:
                continue
            if isinstance(obj, dict) and "link" in obj:
                link_reports.append({"at": now, "link": obj["link"]})
            if isinstance(obj, dict) and isinstance(obj.get("quic"), dict):
                result["quic_bind"] = obj["quic"].get("bind")
            continue
        if code == FRAME_TIMING and len(body) == 12:
            timings.append({"id": int.from_bytes(body[:4], "big"), "captured_us": int.from_bytes(body[4:], "big")})
            continue
        if code == FRAME_PIECE:
            if not body:
                raise VexoFailure("protocol", "empty frame piece")
            message = pieces.add(body)
            if message is None:
                continue
            acknowledge = True
        elif code == LEGACY_FRAME:
            message, acknowledge = body, False
        else:
            other_codes.append(code)
            if code == CHAT:
                # The texts of the chat messages that came while watching, in order (the same
                # code carries the typing notices, which have none).
                try:
                    chat = json.loads(body)
                except ValueError:
                    chat = None
                if isinstance(chat, dict) and "text" in chat:
                    chats.append(chat["text"])
            continue
        received = time.monotonic()
        display = message[12] if len(message) > 12 else 0
        if len(message) >= 16 and message[13] == VIDEO_KIND:
            entry = video_entry(message)
            entry.update(code=code, received=received, via=via)
            if acknowledge:
                acknowledge_frame(entry["id"], received)
            if video_out and entry["display"] == 0:
                video_out.write(entry.pop("unit"))
                video_out.flush()  # a test may wait for the first picture to reach the file
            else:
                entry.pop("unit")
            frames.append(entry)
            mark_first_frame()
            continue
        try:
            info, canvas = vexo_decode.decode_frame_on(canvases.get(display), message)
        except vexo_decode.Malformed as e:
            raise VexoFailure("frame", str(e))
        canvases[display] = canvas
        decoded = time.monotonic()
        if thumbs_out is not None and display == 0:
            thumbs_out.write(np.ascontiguousarray(canvas[::8, ::8, :3]).tobytes())
        if acknowledge:
            acknowledge_frame(info["frame_id"], decoded)
        entry = {"id": info["frame_id"], "code": code, "kind": info["kind"], "bytes": len(message),
                 "width": info["width"], "height": info["height"], "display": display, "received": received,
                 "decoded": decoded, "via": via}
        if "tiles" in info and info["kind"] in (4, 5, 6):
            entry["tiles"] = [t[0] for t in info["tiles"]]
        if probe:
            x, y, w, h = probe
            region = np.ascontiguousarray(canvas[y:y + h, x:x + w, :3])
            entry["probe"] = hashlib.sha256(region.tobytes()).hexdigest()
        frames.append(entry)
        mark_first_frame()
    if video_out:
        video_out.close()
    if thumbs_out:
        thumbs_out.close()
    if args.canvas_out and canvases:
        first = sorted(canvases)[0]
        with open(args.canvas_out, "wb") as f:
            f.write(np.ascontiguousarray(canvases[first]).tobytes())
    result.update(frames=frames, link_reports=link_reports, timings=timings, other_codes=other_codes)
    return result


WEBRTC_SIGNAL = 34


def watch_over_webrtc(ctl, args):
    """Video over a WebRTC data channel whose far end is a headless Chromium page: the page's
    offer goes to the host as code 34 "offer", the host's "answer" goes back to the page; once
    the page's channels are open the controller says "use", and the page receives the frames in
    pieces and acknowledges them on the channel. After a while the page closes its connection;
    the host must say "close" and send the frames in-band again, the session going on. Reports
    the signalling both ways, the frames of each carrier and the page's own counts."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import webrtc_page_relay

    result = {"signals": [], "page": {}}
    in_band = {"before_use": 0, "during_use": 0, "during_use_ids": [], "after_close": []}
    relay = webrtc_page_relay.PageRelay(args.browser)
    try:
        ctl.send(CONTROL, json.dumps({"frames": "video", "codecs": args.codecs.split(",")}).encode())
        relay.order("open")
        offer = relay.take_offer(30)
        if offer is None:
            raise VexoFailure("webrtc", "the page made no offer")
        ctl.send(WEBRTC_SIGNAL, json.dumps({"t": "offer", "id": 1, "sdp": offer}).encode())
        result["offer_sent"] = time.monotonic()
        phase, pieces = "offered", FramePieces()
        use_at = close_at = host_close_at = None
        started = time.monotonic()
        deadline = started + args.watch
        while time.monotonic() < deadline:
            event = relay.take_event()
            while event is not None:
                if event.get("kind") == "open":
                    result["page_open"] = event
                    if event.get("ok") and phase == "offered":
                        ctl.send(WEBRTC_SIGNAL, json.dumps({"t": "use", "id": 1}).encode())
                        phase, use_at = "in_use", time.monotonic()
                        result["use_sent"] = use_at
                elif event.get("kind") in ("stats", "closed"):
                    result["page"] = event
                event = relay.take_event()
            if phase == "in_use" and (result["page"].get("frames", 0) >= args.webrtc_frames or
                                      time.monotonic() - use_at > args.watch / 2):
                relay.order("close")
                phase, close_at = "closing", time.monotonic()
                result["page_closed"] = close_at
            if phase == "fallen_back" and len(in_band["after_close"]) >= 20:
                break
            ctl.stream.sock.settimeout(0.1)
            try:
                code, body = ctl.recv()
            except socket.timeout:
                continue
            finally:
                ctl.stream.sock.settimeout(args.timeout)
            if code == WEBRTC_SIGNAL:
                signal = json.loads(body)
                signal["at"] = time.monotonic()
                result["signals"].append({k: v for k, v in signal.items() if k != "sdp"})
                if signal.get("t") == "answer":
                    relay.give_answer(signal["sdp"])
                elif signal.get("t") in ("close", "fail"):
                    phase, host_close_at = "fallen_back", time.monotonic()
                continue
            if code != FRAME_PIECE or not body:
                continue
            message = pieces.add(body)
            if message is None:
                continue
            if len(message) < 16 or message[13] != VIDEO_KIND:
                continue
            entry = video_entry(message)
            ctl.send(FRAME_ACK, entry["id"].to_bytes(4, "big"))
            if phase == "fallen_back":
                in_band["after_close"].append({"id": entry["id"], "key": entry["key"]})
            elif phase in ("in_use", "closing"):
                # Frames the host had queued before "use" can still come this way.
                in_band["during_use"] += 1
                in_band["during_use_ids"].append(entry["id"])
            else:
                in_band["before_use"] += 1
        result["in_band"] = in_band
        result["host_close_at"] = host_close_at
        # The session goes on: it still answers on the session link.
        ctl.send(CONTROL, json.dumps({"keyframe": True}).encode())
        return {"webrtc": result}
    finally:
        relay.close()


STREAM_PIECE = -24  # a code-24 message that came on the QUIC image stream
VIDEO_KIND = 3
VIDEO_CODECS = {1: "h264-420", 2: "hevc-444", 3: "vp9-420", 4: "vp9-444"}


def nal_units(data):
    """The NAL units of an Annex B byte stream (start codes of three or four bytes)."""
    starts, i = [], 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    units = []
    for k, start in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        unit = data[start:end]
        while unit.endswith(b"\x00"):
            unit = unit[:-1]
        if unit:
            units.append(unit)
    return units


def video_entry(message):
    """A video frame message: the 14-byte header, flags, codec byte, optional invalidation map
    (u16 length first), then the access unit. For H.264 also the NAL types of the unit and the
    highest nal_ref_idc among its slices (0: no other picture refers to it)."""
    frame_id, width, height = (int.from_bytes(message[o:o + 4], "big") for o in (0, 4, 8))
    display, flags, codec = message[12], message[14], message[15]
    at, bitmap = 16, None
    if flags & 2:
        size = int.from_bytes(message[16:18], "big")
        bitmap = message[18:18 + size]
        at = 18 + size
    unit = message[at:]
    entry = {"id": frame_id, "kind": VIDEO_KIND, "width": width, "height": height, "display": display,
             "key": bool(flags & 1), "codec": VIDEO_CODECS.get(codec, str(codec)), "bytes": len(message),
             "au_bytes": len(unit), "map_bytes": None if bitmap is None else len(bitmap), "unit": unit}
    if codec == 1:
        nals = nal_units(unit)
        entry["nal_types"] = [n[0] & 31 for n in nals]
        slices = [(n[0] >> 5) & 3 for n in nals if (n[0] & 31) in (1, 5)]
        entry["ref_idc"] = max(slices) if slices else None
    return entry


def both_carriers(ctl, images_address, timeout):
    """Reads the session's messages and the image stream's records (a 32-bit big-endian length,
    then one code-24 message, not sealed) side by side; returns the function that gives the next
    one, image-stream pieces under the code STREAM_PIECE."""
    arrived = queue.Queue()
    # This reader owns the session stream from now on: the session's end is learnt from it.
    ctl.session_closed = threading.Event()

    def session_reader():
        try:
            while True:
                try:
                    arrived.put(ctl.recv())
                except socket.timeout:
                    # While frames come on the image stream the session may say nothing for
                    # long; what was read of a message stays buffered for the next try.
                    continue
        except Exception as e:  # the end of the session ends the watch
            ctl.session_end_kind = e.kind if isinstance(e, VexoFailure) else "io"
            ctl.session_closed.set()
            arrived.put(e)

    def stream_reader():
        try:
            if not images_address:
                return
            host, _, port = images_address.rpartition(":")
            sock = socket.create_connection((host, int(port)), timeout=timeout)
            sock.settimeout(None)
            data = bytearray()
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                data += chunk
                while len(data) >= 4:
                    length = int.from_bytes(data[:4], "big")
                    if length == 0 or length > 16777216:
                        raise VexoFailure("protocol", "bad image-stream record length %d" % length)
                    if len(data) < 4 + length:
                        break
                    message = bytes(data[4:4 + length])
                    del data[:4 + length]
                    if message[0] != FRAME_PIECE:
                        raise VexoFailure("protocol", "image-stream record of code %d" % message[0])
                    arrived.put((STREAM_PIECE, message[1:]))
        except Exception as e:
            arrived.put(e)

    for reader in (session_reader, stream_reader):
        threading.Thread(target=reader, daemon=True).start()

    def next_message(wait=timeout):
        try:
            item = arrived.get(timeout=wait)
        except queue.Empty:
            raise socket.timeout("nothing on either carrier")
        if isinstance(item, Exception):
            raise item
        return item

    return next_message



def run(args):
    """One scripted session for the command line; returns the JSON report."""
    host, _, port = args.connect.rpartition(":")
    report = {"outcome": "error"}
    sock = socket.create_connection((host, int(port)), timeout=args.timeout,
                                    source_address=(args.source, 0) if args.source else None)
    sock.settimeout(args.timeout)
    ctl = None
    try:
        ctl = Controller(
            sock,
            device_public=bytes.fromhex(args.device_public) if args.device_public else None,
            device_id=bytes.fromhex(args.device_id) if args.device_id else None,
            expect_identity=bytes.fromhex(args.identity) if args.identity else None,
        )
        report["hello"] = ctl.handshake()
        words, code = ctl.sas()
        report.update(words=words, code=code, code_grouped=group_code(code))
        if args.ticket is not None:
            result = ctl.authenticate_unattended(args.ticket, args.password, args.name)
        else:
            result = ctl.authenticate(args.password, args.name)
        report["reason"] = result["reason"]
        report["waited"] = ctl.waited
        report["result_at"] = ctl.result_at
        if not result["accepted"]:
            report["outcome"] = "refused"
            return report
        report["outcome"] = "accepted"
        echoes = []
        for text in args.echo:
            ctl.send(20, text.encode())
            code_back, body = ctl.recv()
            echoes.append({"code": code_back, "body": body.decode(errors="replace")})
        report["echoes"] = echoes
        if args.webrtc:
            report.update(watch_over_webrtc(ctl, args))
        elif args.frames:
            # The chat texts are the report's as they come: the host may end the session mid-watch.
            report.update(watch_frames(ctl, args, report.setdefault("chats", [])))
        if args.tamper:
            first, second = ctl.seal(20, b"first"), ctl.seal(20, b"second")
            # A replayed record repeats a nonce; a reordered one arrives under the wrong one.
            ctl.stream.send_raw(first + first if args.tamper == "replay" else second + first)
            report["tamper_sent"] = args.tamper
        for _ in range(args.receive):
            code_back, body = ctl.recv()
            echoes.append({"code": code_back, "body": body.decode(errors="replace")})
        if args.wait_for is not None:
            while ctl.recv()[0] != args.wait_for:
                pass
        for code, body in [] if args.send_when else args.send:
            ctl.send(code, body)
        if args.expect is not None:
            # Messages until the expected code; what came before is counted, not kept.
            skipped = 0
            while True:
                code_back, body = ctl.recv()
                if code_back == args.expect:
                    report["expected"] = {"code": code_back, "body_hex": body.hex(), "skipped": skipped}
                    break
                skipped += 1
        if args.collect:
            # Everything the host sends for a while: per code, how many and their bodies (hex),
            # and the arrival times of cursor states.
            collected = {}
            # The messages that end the collection once every one of them has arrived.
            awaited = set()
            for item in args.collect_until:
                code_text, _, body_hex = item.partition(":")
                awaited.add((int(code_text), bytes.fromhex(body_hex)))
            started = time.monotonic()
            deadline = started + args.collect
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                sock.settimeout(left)
                try:
                    code_back, body = ctl.recv()
                except (OSError, socket.timeout):
                    break
                entry = collected.setdefault(str(code_back), {"count": 0, "bodies_hex": []})
                entry["count"] += 1
                if len(entry["bodies_hex"]) < 64:
                    entry["bodies_hex"].append(body.hex())
                awaited.discard((code_back, body))
                if args.collect_until and not awaited:
                    break
            sock.settimeout(args.timeout)
            report["collected"] = collected
            report["collect_seconds"] = time.monotonic() - started
        waits_for_host = args.tamper or args.send or args.until_closed
        # A controller leaves with a goodbye unless the host ended the session first; steps that
        # wait for the host's verdict leave the ending to the host unless --goodbye says otherwise.
        say_goodbye = args.goodbye or not (waits_for_host or args.no_goodbye or ctl.goodbye is not None)
        if say_goodbye:
            ctl.stream.rate = None  # what is still on its way is read at once, not at a slow link's pace
            try:
                ctl.send(GOODBYE, b"")
            except OSError:
                pass  # the host already closed: the read below says how
        closed = getattr(ctl, "session_closed", None)
        if (say_goodbye or waits_for_host) and closed is not None:
            # The image-stream watch's session reader still reads: it sees the host's end.
            report["ended"] = ctl.session_end_kind if closed.wait(args.timeout) else "io"
        elif say_goodbye or waits_for_host:
            # Wait for the host to end the connection, so that its verdict comes first.
            try:
                while ctl.stream.recv_frame():
                    pass
            except VexoFailure as e:
                report["ended"] = e.kind
            except (OSError, socket.timeout):
                report["ended"] = "io"
        return report
    except Refused as e:
        report.update(outcome="refusal_frame", reason=e.reason)
        return report
    except VexoFailure as e:
        report.update(error=e.kind, detail=e.detail)
        return report
    except (OSError, socket.timeout) as e:
        report.update(error="io", detail=str(e))
        return report
    finally:
        # Why the host ended the session, whatever ended the watch.
        if ctl is not None and ctl.goodbye is not None:
            report["goodbye"] = ctl.goodbye
        sock.close()


def text_message(item):
    """A --send item: CODE:TEXT, the text's UTF-8 bytes as the body."""
    code, _, text = item.partition(":")
    return int(code), text.encode()


def hex_message(item):
    """A --send-hex item: CODE:HEX, the body given in hexadecimal."""
    code, _, body = item.partition(":")
    return int(code), bytes.fromhex(body)


EXIT_FAILED = 1
EXIT_REFUSED = 3


def main(argv=None):
    p = argparse.ArgumentParser(description="vexo controller for end-to-end tests of the host")
    p.add_argument("--connect", required=True, help="HOST:PORT of the host")
    p.add_argument("--source", help="local address to connect from (a loopback address, say)")
    p.add_argument("--password", required=True, help="password (or the unattended secret with --ticket)")
    p.add_argument("--name", default="", help="display name sent with the proof")
    p.add_argument("--ticket", help="authenticate unattended (code 35) with this ticket")
    p.add_argument("--identity", help="expected host identity public key, hex")
    p.add_argument("--device-public", help="device public key (hex) to check the host-binding proof with")
    p.add_argument("--device-id", help="device id (hex, 16 bytes) of the host-binding proof")
    p.add_argument("--frames", help='ask for frames in this mode ("t" tiles, "z" scaled, "video") and decode them')
    p.add_argument("--codecs", default="h264-420", help='with --frames video: the codec ids offered, comma-separated')
    p.add_argument("--overlay", action="store_true",
                   help="with --frames video: ask for the tile overlay; its tiles are drawn on a canvas of their own "
                        "(see --canvas-out) and listed with each refresh frame")
    p.add_argument("--video-out", help="with --frames video: write the access units of display 0 here (Annex B)")
    p.add_argument("--thumbs-out", help="with --frames (images): append every 8th pixel of every 8th row (RGB) of "
                   "each decoded picture of display 0 here")
    p.add_argument("--keyframe-after", type=float, help="with --frames: ask for a key frame after this many seconds")
    p.add_argument("--watch", type=float, default=3.0, help="with --frames: seconds to receive frames")
    p.add_argument("--first-frame-file", help="with --frames: create this file once the first frame is in")
    p.add_argument("--max-frames", type=int, default=1000, help="with --frames: stop after this many frames")
    p.add_argument("--link-report", action="store_true", help="with --frames: ask for the link report")
    p.add_argument("--timing", action="store_true", help="with --frames: ask for frame timing messages")
    p.add_argument("--ping-every", type=float,
                   help="with --frames: send a probe (code 32) every this many seconds while watching, so that "
                        "the controller is never silent")
    p.add_argument("--probe", help="with --frames: X,Y,W,H of a region whose decoded RGB is hashed per frame")
    p.add_argument("--quic-bind", metavar="HEX",
                   help="with --frames: ask for the QUIC image stream with this channel binding")
    p.add_argument("--quic-bind-after", type=float, metavar="SECONDS",
                   help="with --quic-bind: ask for the image stream this many seconds after asking for frames "
                        "(by default before)")
    p.add_argument("--quic-images", metavar="HOST:PORT",
                   help="with --quic-bind: where the image stream's bytes arrive (a QUIC shim's port)")
    p.add_argument("--canvas-out", help="with --frames: write the last decoded picture (RGBA) here")
    p.add_argument("--read-rate", type=float, metavar="KB_PER_S",
                   help="with --frames: read the session's bytes no faster than this many kilobytes a second, "
                        "as over a slow link")
    p.add_argument("--ack-every", type=float, metavar="SECONDS",
                   help="with --frames: hold the frame acknowledgements and send those held together every this "
                        "many seconds, as a controller that decodes slowly answers late and in bursts")
    p.add_argument("--pause-read", type=float, nargs=2, metavar=("AT", "SECONDS"),
                   help="with --frames: AT seconds after asking for frames, read (and answer) nothing for SECONDS, "
                        "then go on")
    p.add_argument("--webrtc", action="store_true",
                   help="video over a data channel to a headless Chromium page, which then closes (--watch bounds it)")
    p.add_argument("--webrtc-frames", type=int, default=60,
                   help="with --webrtc: frames the page receives before it closes")
    p.add_argument("--browser", default="/usr/bin/chromium", help="with --webrtc: the Chromium to run")
    p.add_argument("--echo", action="append", default=[], help="send code 20 with this text, read one reply")
    p.add_argument("--receive", type=int, default=0, help="read this many more messages after the echoes")
    p.add_argument("--tamper", choices=["replay", "reorder"], help="send two records replayed or reordered")
    p.add_argument("--wait-for", type=int, metavar="CODE",
                   help="before the sends, read messages until one of this code arrives (36: the roster)")
    p.add_argument("--send", action="append", default=[], type=text_message,
                   help="CODE:TEXT, a message sent after the reads")
    p.add_argument("--send-hex", dest="send", action="append", type=hex_message,
                   help="CODE:HEX, a binary message sent after the reads, in order with --send")
    p.add_argument("--send-when", metavar="FILE",
                   help="with --frames: send the --send messages while watching rather than after the reads, one "
                        "each time FILE appears (removed once that message is sent)")
    p.add_argument("--expect", type=int, help="read messages until one of this code arrives")
    p.add_argument("--collect", type=float, default=0.0,
                   help="after the sends, read every message for this many seconds and report them by code")
    p.add_argument("--collect-until", metavar="CODE:HEX", action="append", default=[],
                   help="with --collect: stop collecting early once this message (code and body) has arrived; "
                        "repeated: once every one of them has")
    p.add_argument("--goodbye", action="store_true",
                   help="send a goodbye (code 48) at the end even after --send, --tamper or --until-closed (without "
                        "those the controller always leaves with one)")
    p.add_argument("--no-goodbye", action="store_true",
                   help="leave without the goodbye, as a controller whose link was cut")
    p.add_argument("--until-closed", action="store_true",
                   help="after the other steps, read until the host ends the connection")
    p.add_argument("--timeout", type=float, default=10.0, help="socket timeout in seconds")
    args = p.parse_args(argv)
    if (args.device_public is None) != (args.device_id is None):
        p.error("--device-public and --device-id go together")
    report = run(args)
    print(json.dumps(report, sort_keys=True))
    if "error" in report:
        return EXIT_FAILED
    if report.get("outcome") == "accepted":
        return 0
    return EXIT_REFUSED if report.get("outcome") in ("refused", "refusal_frame") else EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
