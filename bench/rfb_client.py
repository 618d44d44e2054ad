"""A minimal RFB 3.8 viewer for the comparison benchmark: no authentication ("None" security),
32-bit true colour, and the Tight, CopyRect and Raw encodings with the JPEG quality and LastRect
pseudo-encodings. It keeps the framebuffer as a numpy RGB array and reports each complete
update (when it arrived, how many bytes it took).

Written from the protocol description (RFC 6143) and the Tight encoding's public description;
it is a benchmark client only, never a peer for the project's tests.
"""

import io
import socket
import struct
import time
import zlib

import numpy as np
from PIL import Image

RAW, COPY_RECT, TIGHT = 0, 1, 7
LAST_RECT = -224
DESKTOP_SIZE = -223


def jpeg_quality_pseudo(level):
    return -32 + level


class RfbError(Exception):
    pass


class RfbClient:
    def __init__(self, host, port, quality=8, timeout=20.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = bytearray()
        self.received = 0
        self.quality = quality
        self.zstreams = [zlib.decompressobj() for _ in range(4)]
        self._handshake()

    # --- bytes ------------------------------------------------------------------------------

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buffer)))
            if not chunk:
                raise RfbError("connection closed")
            self.received += len(chunk)
            self.buffer += chunk
        out = bytes(self.buffer[:n])
        del self.buffer[:n]
        return out

    def _u8(self):
        return self._read(1)[0]

    def _compact_length(self):
        b = self._u8()
        n = b & 0x7F
        if b & 0x80:
            b = self._u8()
            n |= (b & 0x7F) << 7
            if b & 0x80:
                n |= self._u8() << 14
        return n

    # --- set-up -----------------------------------------------------------------------------

    def _handshake(self):
        version = self._read(12)
        if not version.startswith(b"RFB "):
            raise RfbError("not an RFB server")
        self.sock.sendall(b"RFB 003.008\n")
        count = self._u8()
        if count == 0:
            reason = self._read(struct.unpack(">I", self._read(4))[0])
            raise RfbError("refused: " + reason.decode(errors="replace"))
        types = self._read(count)
        if 1 not in types:
            raise RfbError("the server wants authentication")
        self.sock.sendall(b"\x01")
        if struct.unpack(">I", self._read(4))[0] != 0:
            raise RfbError("security handshake failed")
        self.sock.sendall(b"\x01")  # shared
        self.width, self.height = struct.unpack(">HH", self._read(4))
        self._read(16)  # the server's pixel format; ours replaces it
        self._read(struct.unpack(">I", self._read(4))[0])  # desktop name
        # 32 bits per pixel, depth 24, little-endian, true colour, red at bit 16, blue at bit 0.
        fmt = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
        self.sock.sendall(b"\x00\x00\x00\x00" + fmt)
        encodings = [TIGHT, COPY_RECT, RAW, jpeg_quality_pseudo(self.quality), LAST_RECT]
        self.sock.sendall(struct.pack(">BxH", 2, len(encodings)) + b"".join(struct.pack(">i", e) for e in encodings))
        self.fb = np.zeros((self.height, self.width, 3), dtype=np.uint8)

    def request(self, incremental):
        self.sock.sendall(struct.pack(">BBHHHH", 3, 1 if incremental else 0, 0, 0, self.width, self.height))

    # --- updates ----------------------------------------------------------------------------

    def next_update(self):
        """Reads messages until one framebuffer update is complete; returns (time, bytes). The time
        leaves out what decoding took, as if the update had been read whole first."""
        self.decoding = 0.0
        while True:
            before = self.received - len(self.buffer)
            kind = self._u8()
            if kind == 0:
                self._read(1)
                count = struct.unpack(">H", self._read(2))[0]
                for _ in range(count):
                    x, y, w, h, enc = struct.unpack(">HHHHi", self._read(12))
                    if enc == LAST_RECT:
                        break
                    self._rect(x, y, w, h, enc)
                return time.monotonic() - self.decoding, self.received - len(self.buffer) - before
            if kind == 1:  # colour map entries: unused in true colour
                self._read(3)
                n = struct.unpack(">H", self._read(2))[0]
                self._read(6 * n)
            elif kind == 2:  # bell
                pass
            elif kind == 3:
                self._read(3)
                self._read(struct.unpack(">I", self._read(4))[0])
            else:
                raise RfbError("unknown server message %d" % kind)

    def _rect(self, x, y, w, h, enc):
        if enc != TIGHT:
            return self._plain_rect(x, y, w, h, enc)
        self._tight(x, y, w, h)

    def _timed(self, work):
        start = time.monotonic()
        result = work()
        self.decoding += time.monotonic() - start
        return result

    def _plain_rect(self, x, y, w, h, enc):
        if enc == RAW:
            data = np.frombuffer(self._read(w * h * 4), dtype=np.uint8).reshape(h, w, 4)
            self.fb[y:y + h, x:x + w] = data[:, :, 2::-1]
        elif enc == COPY_RECT:
            sx, sy = struct.unpack(">HH", self._read(4))
            self.fb[y:y + h, x:x + w] = self.fb[sy:sy + h, sx:sx + w].copy()
        elif enc == DESKTOP_SIZE:
            self.width, self.height = w, h
            self.fb = np.zeros((h, w, 3), dtype=np.uint8)
        else:
            raise RfbError("unexpected encoding %d" % enc)

    def _tight(self, x, y, w, h):
        control = self._u8()
        for i in range(4):
            if control >> i & 1:
                self.zstreams[i] = zlib.decompressobj()
        kind = control >> 4
        if kind == 0x8:  # fill
            self.fb[y:y + h, x:x + w] = np.frombuffer(self._read(3), dtype=np.uint8)
            return
        if kind == 0x9:  # JPEG
            data = self._read(self._compact_length())
            picture = self._timed(lambda: np.asarray(Image.open(io.BytesIO(data)).convert("RGB")))
            self.fb[y:y + h, x:x + w] = picture[:h, :w]
            return
        if kind & 0x8:
            raise RfbError("unknown Tight compression %#x" % kind)
        stream = kind & 0x3
        filter_id = self._u8() if kind & 0x4 else 0
        palette = None
        if filter_id == 1:
            colours = self._u8() + 1
            palette = np.frombuffer(self._read(3 * colours), dtype=np.uint8).reshape(colours, 3)
            row_bytes = (w + 7) // 8 if colours == 2 else w
            size = row_bytes * h
        elif filter_id in (0, 2):
            size = 3 * w * h
        else:
            raise RfbError("unknown Tight filter %d" % filter_id)
        if size < 12:
            data = self._read(size)
        else:
            compressed = self._read(self._compact_length())
            data = self._timed(lambda: self.zstreams[stream].decompress(compressed))
            if len(data) != size:
                raise RfbError("Tight data of %d bytes, %d expected" % (len(data), size))
        raw = np.frombuffer(data, dtype=np.uint8)
        if filter_id == 1:
            if palette.shape[0] == 2:
                bits = np.unpackbits(raw.reshape(h, (w + 7) // 8), axis=1)[:, :w]
                self.fb[y:y + h, x:x + w] = palette[bits]
            else:
                self.fb[y:y + h, x:x + w] = palette[raw.reshape(h, w)]
        elif filter_id == 2:
            self.fb[y:y + h, x:x + w] = self._timed(lambda: ungradient(raw.reshape(h, w, 3)))
        else:
            self.fb[y:y + h, x:x + w] = raw.reshape(h, w, 3)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def ungradient(diff):
    """Undoes the gradient filter: each value was sent as its difference to
    clamp(left + above - above_left)."""
    h, w, _ = diff.shape
    out = np.zeros((h + 1, w + 1, 3), dtype=np.int32)
    d = diff.astype(np.int32)
    for y in range(h):
        for x in range(w):
            predicted = np.clip(out[y + 1, x] + out[y, x + 1] - out[y, x], 0, 255)
            out[y + 1, x + 1] = (predicted + d[y, x]) & 0xFF
    return out[1:, 1:].astype(np.uint8)
