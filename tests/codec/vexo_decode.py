#!/usr/bin/python3
"""Independent decoder of the host's screen messages, written from the wire format alone.

  vexo_decode.py tiles W H CANVAS_IN|- MESSAGE... CANVAS_OUT   tile messages applied in turn to a canvas
  vexo_decode.py frame CANVAS_IN|- MESSAGE CANVAS_OUT       a frame message (14-byte header first)

Canvases are raw RGBA files (rows packed). A summary of what was decoded is printed as JSON, one line per message.
Any malformed input is an error (exit status 1, reason on stderr).
"""
import io
import json
import sys
import zlib

import numpy as np
from PIL import Image

TILE = 64


class Malformed(Exception):
    pass


def inflate_whole(data):
    d = zlib.decompressobj()
    out = d.decompress(data)
    if not d.eof or d.unused_data:
        raise Malformed("zlib stream incomplete or followed by extra bytes")
    return out


def grid(w, h):
    cols = (w + TILE - 1) // TILE
    rows = (h + TILE - 1) // TILE
    return cols, rows


def tile_rect(index, w, h, cols):
    x = (index % cols) * TILE
    y = (index // cols) * TILE
    return x, y, min(TILE, w - x), min(TILE, h - y)


def listed_tiles(bitmap, count):
    tiles = []
    for i in range(len(bitmap) * 8):
        if bitmap[i // 8] >> (i % 8) & 1:
            if i >= count:
                raise Malformed("bitmap bit beyond the grid")
            tiles.append(i)
    return tiles


def decode_tiles(w, h, canvas, msg):
    if len(msg) < 4:
        raise Malformed("message shorter than its length field")
    zlen = int.from_bytes(msg[:4], "big")
    if 4 + zlen > len(msg):
        raise Malformed("zlib part runs past the message")
    stream = inflate_whole(msg[4:4 + zlen])
    jpeg = msg[4 + zlen:]
    cols, rows = grid(w, h)
    count = cols * rows
    nbm = (count + 7) // 8
    if len(stream) < nbm:
        raise Malformed("stream shorter than its bitmap")
    tiles = listed_tiles(stream[:nbm], count)
    pos = nbm
    summary = []
    atlas_cells = []

    def take(n):
        nonlocal pos
        if pos + n > len(stream):
            raise Malformed("tile record truncated")
        b = stream[pos:pos + n]
        pos += n
        return b

    for index in tiles:
        x, y, tw, th = tile_rect(index, w, h, cols)
        mode = take(1)[0]
        if mode == 0:
            canvas[y:y + th, x:x + tw] = np.frombuffer(take(4), np.uint8)
        elif mode == 1:
            n = take(1)[0]
            if not 2 <= n <= 16:
                raise Malformed("palette size %d" % n)
            colours = np.frombuffer(take(4 * n), np.uint8).reshape(n, 4)
            bits = 1 if n <= 2 else 2 if n <= 4 else 4
            row_bytes = (tw * bits + 7) // 8
            rows_packed = np.frombuffer(take(row_bytes * th), np.uint8).reshape(th, row_bytes)
            unpacked = np.unpackbits(rows_packed, axis=1)  # most significant bit first
            if unpacked[:, tw * bits:].any():
                raise Malformed("palette row padding not zero")
            groups = unpacked[:, :tw * bits].reshape(th, tw, bits).astype(np.uint32)
            weights = (1 << np.arange(bits - 1, -1, -1)).astype(np.uint32)
            idx = (groups * weights).sum(axis=2)
            if idx.max() >= n:
                raise Malformed("palette index out of range")
            canvas[y:y + th, x:x + tw] = colours[idx]
        elif mode == 2:
            canvas[y:y + th, x:x + tw] = np.frombuffer(take(4 * tw * th), np.uint8).reshape(th, tw, 4)
        elif mode == 3:
            atlas_cells.append((x, y, tw, th))
        elif mode == 4:
            v = np.frombuffer(take(2 * tw * th), "<u2").reshape(th, tw).astype(np.uint32)
            cell = canvas[y:y + th, x:x + tw]
            # The receiver widens 5/6-bit values by repeating their top bits.
            r5, g6, b5 = v >> 11, (v >> 5) & 63, v & 31
            cell[..., 0] = (r5 << 3) | (r5 >> 2)
            cell[..., 1] = (g6 << 2) | (g6 >> 4)
            cell[..., 2] = (b5 << 3) | (b5 >> 2)
            cell[..., 3] = 255
        else:
            raise Malformed("unknown tile mode %d" % mode)
        summary.append([index, mode])
    if pos != len(stream):
        raise Malformed("%d bytes after the last tile record" % (len(stream) - pos))

    atlas = None
    if atlas_cells:
        n = len(atlas_cells)
        aw, ah = TILE * min(n, 16), TILE * ((n + 15) // 16)
        img = Image.open(io.BytesIO(jpeg))
        if img.format != "JPEG" or img.size != (aw, ah):
            raise Malformed("atlas is %s %s, expected JPEG %dx%d" % (img.format, img.size, aw, ah))
        px = np.asarray(img.convert("RGB"))
        for k, (x, y, tw, th) in enumerate(atlas_cells):
            cx, cy = (k % 16) * TILE, (k // 16) * TILE
            canvas[y:y + th, x:x + tw, :3] = px[cy:cy + th, cx:cx + tw]
            canvas[y:y + th, x:x + tw, 3] = 255
        atlas = [aw, ah]
    elif jpeg:
        raise Malformed("bytes after the zlib part without atlas tiles")
    return {"zlib_length": zlen, "stream_length": len(stream), "tiles": summary, "atlas": atlas}


def decode_frame(canvas_in, msg):
    if len(msg) < 14:
        raise Malformed("frame header truncated")
    w = int.from_bytes(msg[4:8], "big")
    h = int.from_bytes(msg[8:12], "big")
    return decode_frame_on(load_canvas(canvas_in, w, h), msg)


def decode_frame_on(canvas, msg):
    """A frame message applied to a picture in memory (a new black one when the size differs)."""
    if len(msg) < 14:
        raise Malformed("frame header truncated")
    frame_id = int.from_bytes(msg[0:4], "big")
    w = int.from_bytes(msg[4:8], "big")
    h = int.from_bytes(msg[8:12], "big")
    display, kind = msg[12], msg[13]
    body = msg[14:]
    if canvas is None or canvas.shape != (h, w, 4):
        canvas = np.zeros((h, w, 4), np.uint8)
    info = {"frame_id": frame_id, "width": w, "height": h, "display": display, "kind": kind}
    if kind == 0:
        if len(body) != w * h * 4:
            raise Malformed("raw frame of %d bytes" % len(body))
        canvas = np.frombuffer(body, np.uint8).reshape(h, w, 4).copy()
    elif kind == 1:
        raw = inflate_whole(body)
        if len(raw) != w * h * 4:
            raise Malformed("zlib frame of %d bytes" % len(raw))
        canvas = np.frombuffer(raw, np.uint8).reshape(h, w, 4).copy()
    elif kind == 2:
        delta = inflate_whole(body)
        cols, rows = grid(w, h)
        nbm = (cols * rows + 7) // 8
        tiles = listed_tiles(delta[:nbm], cols * rows)
        pos = nbm
        for index in tiles:
            x, y, tw, th = tile_rect(index, w, h, cols)
            n = tw * th * 4
            if pos + n > len(delta):
                raise Malformed("frame delta truncated")
            canvas[y:y + th, x:x + tw] = np.frombuffer(delta[pos:pos + n], np.uint8).reshape(th, tw, 4)
            pos += n
        if pos != len(delta):
            raise Malformed("frame delta longer than its tiles")
        info["tiles"] = tiles
    elif kind in (4, 5, 6):
        info.update(decode_tiles(w, h, canvas, body))
    else:
        raise Malformed("unknown frame kind %d" % kind)
    return info, canvas


def load_canvas(path, w, h):
    if path == "-":
        return np.zeros((h, w, 4), np.uint8)
    data = open(path, "rb").read()
    if len(data) != w * h * 4:
        return np.zeros((h, w, 4), np.uint8)
    return np.frombuffer(data, np.uint8).reshape(h, w, 4).copy()


def main(argv):
    try:
        if argv[1] == "tiles":
            w, h = int(argv[2]), int(argv[3])
            canvas = load_canvas(argv[4], w, h)
            infos = [decode_tiles(w, h, canvas, open(m, "rb").read()) for m in argv[5:-1]]
            out = argv[-1]
        elif argv[1] == "frame":
            info, canvas = decode_frame(argv[2], open(argv[3], "rb").read())
            infos = [info]
            out = argv[4]
        else:
            raise SystemExit(__doc__)
    except Malformed as e:
        print("malformed: %s" % e, file=sys.stderr)
        return 1
    open(out, "wb").write(np.ascontiguousarray(canvas).tobytes())
    for info in infos:
        print(json.dumps(info))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
