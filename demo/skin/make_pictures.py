#!/usr/bin/env python3
"""Draws the demo skin's pictures: a 900x600 backdrop with rounded, soft-edged corners and a
drop shadow (partial alpha), button faces in three states and a small animated GIF.

Standard library only: PNG chunks are written with zlib, the GIF with our own LZW coder.
Run it from anywhere; the files land beside this script. The output is deterministic, so the
committed pictures can be regenerated and compared.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- PNG -----------------------------------------------------------------------------------

def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(name, width, height, pixels):
    """pixels: bytearray of width*height RGBA bytes, rows top to bottom."""
    stride = width * 4
    raw = bytearray()
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        # Filter "Sub": flat areas become runs of zeros, which deflate well.
        filtered = bytearray(stride)
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            filtered[i] = (row[i] - left) & 0xFF
        raw.append(1)
        raw += filtered
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


class Canvas:
    """Straight-alpha RGBA canvas with "source over" blending of coverage-weighted colours."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = bytearray(width * height * 4)

    def blend(self, x, y, rgb, alpha):
        if alpha <= 0:
            return
        i = (y * self.width + x) * 4
        da = self.px[i + 3] / 255.0
        sa = min(alpha, 1.0)
        oa = sa + da * (1 - sa)
        for c in range(3):
            dc = self.px[i + c]
            self.px[i + c] = int(round((rgb[c] * sa + dc * da * (1 - sa)) / oa)) if oa > 0 else 0
        self.px[i + 3] = int(round(oa * 255))

    def fill(self, coverage, colour):
        """coverage(x, y) -> 0..1; colour(x, y) -> (r, g, b, a 0..1)."""
        for y in range(self.height):
            for x in range(self.width):
                cov = coverage(x + 0.5, y + 0.5)
                if cov > 0:
                    r, g, b, a = colour(x, y)
                    self.blend(x, y, (r, g, b), cov * a)


def rounded_rect_distance(px, py, x0, y0, x1, y1, radius):
    """Signed distance from a point to a rounded rectangle (negative inside)."""
    cx = min(max(px, x0 + radius), x1 - radius)
    cy = min(max(py, y0 + radius), y1 - radius)
    dx, dy = px - cx, py - cy
    if abs(dx) > 0 and abs(dy) > 0 and (px < x0 + radius or px > x1 - radius) and \
            (py < y0 + radius or py > y1 - radius):
        return math.hypot(dx, dy) - radius
    return max(x0 - px, px - x1, y0 - py, py - y1)


def rounded_rect(x0, y0, x1, y1, radius):
    return lambda px, py: min(max(0.5 - rounded_rect_distance(px, py, x0, y0, x1, y1, radius), 0.0), 1.0)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vertical(top, bottom, y0, y1, alpha=1.0):
    return lambda x, y: mix(top, bottom, min(max((y - y0) / max(y1 - y0, 1), 0.0), 1.0)) + (alpha,)


# ---- pictures ------------------------------------------------------------------------------

W, H = 900, 600
MARGIN = 10      # room for the shadow around the window body
RADIUS = 18


def backdrop():
    c = Canvas(W, H)
    # Drop shadow: fades out over the margin, so the window edge blends into any desktop.
    def shadow(px, py):
        d = rounded_rect_distance(px, py, MARGIN - 2, MARGIN, W - MARGIN + 2, H - MARGIN + 4, RADIUS + 4)
        return 0.0 if d > MARGIN else max(0.0, 1 - max(d, 0) / MARGIN) ** 2 * 0.45
    c.fill(shadow, lambda x, y: (0, 0, 0, 1.0))
    body = (MARGIN, MARGIN, W - MARGIN, H - MARGIN)
    c.fill(rounded_rect(*body, RADIUS), vertical((24, 38, 66), (10, 16, 30), MARGIN, H - MARGIN))
    # Title band and its accent line.
    band = lambda px, py: rounded_rect(*body, RADIUS)(px, py) * (1.0 if py < MARGIN + 52 else 0.0)
    c.fill(band, vertical((46, 78, 132), (30, 54, 98), MARGIN, MARGIN + 52))
    c.fill(lambda px, py: 1.0 if MARGIN + 52 <= py < MARGIN + 54 and MARGIN + 8 <= px < W - MARGIN - 8 else 0.0,
           lambda x, y: (80, 140, 224, 1.0))
    # Panels behind the server tree and the login fields.
    for (x0, y0, x1, y1) in ((30, 90, 330, 520), (560, 90, 870, 420)):
        c.fill(rounded_rect(x0, y0, x1, y1, 8), lambda x, y: (58, 90, 140, 1.0))
        c.fill(rounded_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 7), lambda x, y: (14, 23, 44, 0.92))
    write_png("background.png", W, H, c.px)


def button(name, width, height, top, bottom, radius, border):
    c = Canvas(width, height)
    c.fill(rounded_rect(0, 0, width, height, radius), lambda x, y: border + (1.0,))
    c.fill(rounded_rect(1, 1, width - 1, height - 1, radius - 1), vertical(top, bottom, 1, height - 1))
    write_png(name, width, height, c.px)


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def glyph_button(name, size, background, ink, segments):
    c = Canvas(size, size)
    if background:
        c.fill(rounded_rect(0, 0, size, size, 5), lambda x, y: background + (1.0,))
    def stroke(px, py):
        d = min(segment_distance(px, py, *s) for s in segments)
        return min(max(1.3 - d, 0.0), 1.0)
    c.fill(stroke, lambda x, y: ink + (1.0,))
    write_png(name, size, size, c.px)


def title_buttons():
    s = 28
    cross = [(9, 9, s - 9, s - 9), (s - 9, 9, 9, s - 9)]
    bar = [(8, s / 2 + 3, s - 8, s / 2 + 3)]
    for kind, segments in (("close", cross), ("min", bar)):
        hot_bg = (217, 65, 58) if kind == "close" else (70, 104, 160)
        down_bg = (168, 40, 36) if kind == "close" else (44, 72, 120)
        glyph_button(kind + "_normal.png", s, None, (210, 220, 235), segments)
        glyph_button(kind + "_hot.png", s, hot_bg, (255, 255, 255), segments)
        glyph_button(kind + "_down.png", s, down_bg, (230, 230, 230), segments)


def face_buttons():
    button("start_normal.png", 220, 60, (250, 176, 60), (224, 120, 0), 12, (255, 206, 120))
    button("start_hot.png", 220, 60, (255, 196, 96), (240, 140, 20), 12, (255, 226, 160))
    button("start_down.png", 220, 60, (214, 106, 0), (236, 150, 40), 12, (190, 100, 20))
    button("button_normal.png", 88, 32, (64, 111, 184), (42, 83, 143), 6, (96, 140, 210))
    button("button_hot.png", 88, 32, (84, 134, 210), (56, 102, 170), 6, (130, 170, 230))
    button("button_down.png", 88, 32, (36, 70, 124), (58, 98, 160), 6, (70, 110, 170))


# ---- GIF -----------------------------------------------------------------------------------

def lzw_encode(indices, min_code_size):
    """Variable-length LZW as GIF uses it: codes written least significant bit first, the code
    size growing when the next free code no longer fits, a clear code when the table is full."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    bit_buffer, bit_count = 0, 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def fresh_table():
        return {bytes([i]): i for i in range(clear)}

    table, code_size, next_code = fresh_table(), min_code_size + 1, end + 1
    emit(clear, code_size)
    w = bytes([indices[0]])
    for k in indices[1:]:
        wk = w + bytes([k])
        if wk in table:
            w = wk
            continue
        emit(table[w], code_size)
        if next_code < 4096:
            table[wk] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear, code_size)
            table, code_size, next_code = fresh_table(), min_code_size + 1, end + 1
        w = bytes([k])
    emit(table[w], code_size)
    emit(end, code_size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    return bytes(out + b"\x00")


def spinner():
    """Eight dots round a circle; the bright one moves on every frame. Index 0 is transparent."""
    size, frames, dots = 32, 8, 8
    palette = [(0, 0, 0)] + [mix((40, 60, 100), (255, 200, 90), i / 7) for i in range(8)] + [(0, 0, 0)] * 7
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", size, size, 0xF3, 0, 0)   # global table of 16 colours
    for rgb in palette:
        data += bytes(rgb)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"   # loop for ever
    for f in range(frames):
        pixels = bytearray(size * size)
        for d in range(dots):
            angle = 2 * math.pi * d / dots
            cx, cy = size / 2 + 11 * math.cos(angle), size / 2 + 11 * math.sin(angle)
            shade = 1 + (d - f) % dots          # 8 for the leading dot, fading behind it
            for y in range(size):
                for x in range(size):
                    if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= 3.2:
                        pixels[y * size + x] = shade
        data += b"\x21\xF9\x04\x09" + struct.pack("<H", 10) + b"\x00\x00"  # 100 ms, index 0 clear
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        data += b"\x04" + sub_blocks(lzw_encode(pixels, 4))
    data += b"\x3B"
    with open(os.path.join(HERE, "spinner.gif"), "wb") as fh:
        fh.write(data)


if __name__ == "__main__":
    backdrop()
    title_buttons()
    face_buttons()
    spinner()
