#!/usr/bin/env python3
"""Draws the installer's banner and window icons.

    python3 resources/make_art.py [output folder]

Writes banner.png (233 x 409, RGB), icon-32.png and icon-16.png (16-colour
palette with per-entry transparency) into the folder of this script, or into
the folder given. Only Python's standard library is used; every shape is
drawn from a signed distance, which gives smooth edges without
supersampling. The output is the same on every run.
"""

import math
import os
import struct
import sys
import zlib


# ---------------------------------------------------------------------------
# PNG output

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_rgb_png(path, width, height, pixels):
    """pixels: rows of (r, g, b) floats in 0..1."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((_byte(r), _byte(g), _byte(b)))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(_chunk(b"IHDR", header))
        out.write(_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(_chunk(b"IEND", b""))


def write_indexed_png(path, width, height, palette, indices):
    """palette: up to 16 (r, g, b, a) byte tuples; indices: rows of ints."""
    raw = bytearray()
    for row in indices:
        raw.append(0)
        for x in range(0, width, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < width else 0
            raw.append((hi << 4) | lo)
    header = struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0)
    plte = b"".join(bytes(c[:3]) for c in palette)
    trns = bytes(c[3] for c in palette)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(_chunk(b"IHDR", header))
        out.write(_chunk(b"PLTE", plte))
        out.write(_chunk(b"tRNS", trns))
        out.write(_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(_chunk(b"IEND", b""))


def _byte(v):
    return max(0, min(255, int(round(v * 255))))


# ---------------------------------------------------------------------------
# Colours and a premultiplied RGBA canvas

def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, alpha):
        """Source-over of a straight colour with coverage `alpha`."""
        if alpha <= 0.0:
            return
        alpha = min(1.0, alpha)
        r, g, b, a = self.px[y][x]
        k = 1.0 - alpha
        self.px[y][x] = (colour[0] * alpha + r * k, colour[1] * alpha + g * k,
                         colour[2] * alpha + b * k, alpha + a * k)

    def fill(self, shader):
        for y in range(self.height):
            for x in range(self.width):
                c = shader(x + 0.5, y + 0.5)
                self.px[y][x] = (c[0], c[1], c[2], 1.0)

    def draw(self, sdf, paint, box=None, soft=0.0):
        """Covers pixels where sdf < 0 (edge smoothed over one pixel, or
        over `soft` pixels for glows and shadows). paint(x, y) gives
        (colour, alpha)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                px, py = x + 0.5, y + 0.5
                d = sdf(px, py)
                if soft > 0:
                    cover = 1.0 - smoothstep(-soft, soft, d)
                else:
                    cover = max(0.0, min(1.0, 0.5 - d))
                if cover <= 0.0:
                    continue
                colour, alpha = paint(px, py)
                self.blend(x, y, colour, cover * alpha)

    def rgb(self):
        return [[p[:3] for p in row] for row in self.px]


# ---------------------------------------------------------------------------
# Distances

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    ex, ey = px - (ax + t * dx), py - (ay + t * dy)
    return math.sqrt(ex * ex + ey * ey)


def polygon_sdf(points):
    """Signed distance of a convex polygon given clockwise in screen space."""
    edges = []
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        nx, ny = by - ay, -(bx - ax)
        length = math.hypot(nx, ny)
        edges.append((ax, ay, nx / length, ny / length))

    def sdf(px, py):
        return max((px - ax) * nx + (py - ay) * ny for ax, ay, nx, ny in edges)
    return sdf


def bbox(points, margin):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) - margin, min(ys) - margin, max(xs) + margin, max(ys) + margin)


# ---------------------------------------------------------------------------
# A small stroke font: each glyph is a width (in heights) and polylines in a
# box of that width and height 1, y downwards.

def _arc(cx, cy, rx, ry, a0, a1, steps=14):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


def _glyphs():
    g = {}
    g["O"] = (0.82, [_arc(0.41, 0.5, 0.41, 0.5, 0, 360, 32)])
    g["0"] = (0.6, [_arc(0.3, 0.5, 0.3, 0.5, 0, 360, 28)])
    g["C"] = (0.7, [_arc(0.42, 0.5, 0.42, 0.5, -50, -310, 24)])
    g["M"] = (0.86, [[(0, 1), (0, 0), (0.43, 0.62), (0.86, 0), (0.86, 1)]])
    g["N"] = (0.7, [[(0, 1), (0, 0), (0.7, 1), (0.7, 0)]])
    g["E"] = (0.56, [[(0.56, 0), (0, 0), (0, 1), (0.56, 1)], [(0, 0.5), (0.46, 0.5)]])
    g["T"] = (0.62, [[(0, 0), (0.62, 0)], [(0.31, 0), (0.31, 1)]])
    g["I"] = (0.0, [[(0, 0), (0, 1)]])
    g["L"] = (0.52, [[(0, 0), (0, 1), (0.52, 1)]])
    g["A"] = (0.74, [[(0, 1), (0.37, 0), (0.74, 1)], [(0.14, 0.62), (0.6, 0.62)]])
    g["V"] = (0.72, [[(0, 0), (0.36, 1), (0.72, 0)]])
    g["X"] = (0.74, [[(0, 0), (0.74, 1)], [(0.74, 0), (0, 1)]])
    g["U"] = (0.7, [[(0, 0)] + _arc(0.35, 0.65, 0.35, 0.35, 180, 0, 16) + [(0.7, 0)]])
    g["P"] = (0.6, [[(0, 1), (0, 0), (0.33, 0)] + _arc(0.33, 0.26, 0.26, 0.26, -90, 90, 12) + [(0, 0.52)]])
    g["R"] = (0.62, [[(0, 1), (0, 0), (0.33, 0)] + _arc(0.33, 0.26, 0.26, 0.26, -90, 90, 12) + [(0, 0.52)],
                     [(0.3, 0.52), (0.62, 1)]])
    g["S"] = (0.6, [_arc(0.3, 0.25, 0.3, 0.25, -25, -270, 16) + _arc(0.3, 0.75, 0.3, 0.25, -90, 155, 16)])
    g["1"] = (0.36, [[(0, 0.22), (0.3, 0), (0.3, 1)]])
    g["."] = (0.0, [[(0, 1), (0, 1)]])
    g[" "] = (0.45, [])
    return g


GLYPHS = _glyphs()


def text_segments(text, left, top, height, tracking):
    """Line segments of `text` laid out from (left, top); returns (segments, width)."""
    segments = []
    x = left
    for i, ch in enumerate(text):
        width, lines = GLYPHS[ch]
        for line in lines:
            pts = [(x + px * height, top + py * height) for px, py in line]
            for a, b in zip(pts, pts[1:]):
                segments.append((a[0], a[1], b[0], b[1]))
        x += width * height + (tracking if i + 1 < len(text) else 0)
    return segments, x - left


def text_width(text, height, tracking):
    return text_segments(text, 0, 0, height, tracking)[1]


def draw_text(canvas, text, centre_x, top, height, stroke, tracking, paint, soft=0.0, offset=(0, 0)):
    width = text_width(text, height, tracking)
    left = centre_x - width / 2 + offset[0]
    segments, _ = text_segments(text, left, top + offset[1], height, tracking)
    r = stroke / 2

    def sdf(px, py):
        return min(seg_dist(px, py, *s) for s in segments) - r
    margin = r + 2 + soft * 2
    canvas.draw(sdf, paint, (left - margin, top + offset[1] - margin, left + width + margin,
                             top + offset[1] + height + margin), soft)


# ---------------------------------------------------------------------------
# The logo: an isometric block (one component) inside a tilted orbit.

CUBE_TOP, CUBE_LEFT, CUBE_RIGHT = hex_colour("ffd27a"), hex_colour("f59a2e"), hex_colour("c2571b")
EDGE = hex_colour("fff1d0")


def cube_faces(cx, cy, size):
    """The three visible faces of an isometric cube centred at (cx, cy)."""
    h = size * math.sqrt(3) / 2
    top = (cx, cy - size)
    up_l, up_r = (cx - h, cy - size / 2), (cx + h, cy - size / 2)
    mid = (cx, cy)
    lo_l, lo_r = (cx - h, cy + size / 2), (cx + h, cy + size / 2)
    bottom = (cx, cy + size)
    return [
        ([top, up_r, mid, up_l], CUBE_TOP),
        ([up_l, mid, bottom, lo_l], CUBE_LEFT),
        ([mid, up_r, lo_r, bottom], CUBE_RIGHT),
    ]


def draw_cube(canvas, cx, cy, size, shade=True):
    for points, colour in cube_faces(cx, cy, size):
        sdf = polygon_sdf(points)
        top = min(p[1] for p in points)
        bottom = max(p[1] for p in points)

        def paint(px, py, colour=colour, top=top, bottom=bottom):
            if not shade:
                return colour, 1.0
            t = (py - top) / max(1.0, bottom - top)
            return mix(mix(colour, (1, 1, 1), 0.18), colour, t), 1.0
        canvas.draw(sdf, paint, bbox(points, 2))
    # A light rim along the inner edges.
    h = size * math.sqrt(3) / 2
    edges = [(cx, cy, cx, cy + size), (cx - h, cy - size / 2, cx, cy), (cx, cy, cx + h, cy - size / 2)]
    width = max(0.6, size / 22)

    def rim(px, py):
        return min(seg_dist(px, py, *e) for e in edges) - width / 2
    canvas.draw(rim, lambda px, py: (EDGE, 0.55), (cx - h - 2, cy - size / 2 - 2, cx + h + 2, cy + size + 2))


def orbit_sdf(cx, cy, rx, ry, angle, width):
    """Distance to a thin tilted ellipse (approximated by a polyline)."""
    ca, sa = math.cos(angle), math.sin(angle)
    pts = []
    for i in range(73):
        t = 2 * math.pi * i / 72
        x, y = rx * math.cos(t), ry * math.sin(t)
        pts.append((cx + x * ca - y * sa, cy + x * sa + y * ca, math.sin(t)))
    segs = [(a[0], a[1], b[0], b[1], (a[2] + b[2]) / 2) for a, b in zip(pts, pts[1:])]

    def sdf_part(front):
        def sdf(px, py):
            best = 1e9
            for ax, ay, bx, by, s in segs:
                if (s > 0) != front:
                    continue
                best = min(best, seg_dist(px, py, ax, ay, bx, by))
            return best - width / 2
        return sdf
    return sdf_part(False), sdf_part(True)


def draw_logo(canvas, cx, cy, size, orbit=True, glow=True):
    r = size * 1.9
    if glow:
        canvas.draw(lambda px, py: math.hypot(px - cx, py - cy) - r * 0.55,
                    lambda px, py: (hex_colour("7fd3ff"), 0.35), (cx - r * 1.5, cy - r * 1.5, cx + r * 1.5, cy + r * 1.5),
                    soft=r * 0.7)
    back = front = None
    if orbit:
        back, front = orbit_sdf(cx, cy + size * 0.05, size * 1.75, size * 0.58, math.radians(-16), max(1.2, size / 14))
        box = (cx - size * 2, cy - size * 1.2, cx + size * 2, cy + size * 1.2)
        canvas.draw(back, lambda px, py: (hex_colour("bfe9ff"), 0.55), box)
    draw_cube(canvas, cx, cy, size)
    if orbit:
        canvas.draw(front, lambda px, py: (hex_colour("ffffff"), 0.95), box)
        # A small satellite on the orbit, in front.
        sx, sy = cx + size * 1.52, cy + size * 0.05 - size * 0.2
        canvas.draw(lambda px, py: math.hypot(px - sx, py - sy) - size * 0.13,
                    lambda px, py: (hex_colour("ffffff"), 1.0), (sx - size, sy - size, sx + size, sy + size))


# ---------------------------------------------------------------------------
# Banner

def banner():
    w, h = 233, 409
    c = Canvas(w, h)
    top, middle, bottom = hex_colour("081734"), hex_colour("0e3a6b"), hex_colour("0f7480")

    def background(x, y):
        t = y / h
        base = mix(top, middle, t / 0.55) if t < 0.55 else mix(middle, bottom, (t - 0.55) / 0.45)
        # Diagonal light bands.
        u = (x * 0.5 + y * 0.866) / 40.0
        band = 0.5 + 0.5 * math.cos(u * 2.1)
        base = mix(base, (1, 1, 1), 0.035 * band * band)
        # Darker corners.
        dx, dy = (x - w / 2) / w, (y - h * 0.35) / h
        vignette = min(1.0, (dx * dx * 1.6 + dy * dy) * 1.5)
        return mix(base, (0.02, 0.04, 0.1), 0.35 * vignette)
    c.fill(background)

    # Dot grid in the lower half, fading upwards.
    for gy in range(224, h, 11):
        for gx in range(6, w, 11):
            a = 0.16 * smoothstep(224, 400, gy)
            c.draw(lambda px, py, gx=gx, gy=gy: math.hypot(px - gx, py - gy) - 0.9,
                   lambda px, py, a=a: (hex_colour("9fe6ff"), a), (gx - 3, gy - 3, gx + 3, gy + 3))

    # Waves near the bottom.
    for k, (amp, phase, alpha) in enumerate(((7, 0.0, 0.35), (9, 1.3, 0.22), (5, 2.4, 0.18))):
        base_y = 336 + k * 9

        def wave(px, py, amp=amp, phase=phase, base_y=base_y):
            yy = base_y + amp * math.sin(px / 34.0 + phase)
            slope = amp / 34.0 * math.cos(px / 34.0 + phase)
            return abs(py - yy) / math.sqrt(1 + slope * slope) - 0.6
        c.draw(wave, lambda px, py, alpha=alpha: (hex_colour("7fe0e8"), alpha * smoothstep(0, 60, px) *
                                                    smoothstep(0, 60, w - px)), (0, base_y - 14, w, base_y + 14))

    # Logo.
    draw_logo(c, w / 2, 118, 34)

    # Product name with a soft shadow.
    shadow = lambda px, py: ((0.0, 0.02, 0.08), 0.55)
    draw_text(c, "OXU", w / 2, 196, 46, 9.5, 9, shadow, soft=3.0, offset=(1.5, 3))

    def name_paint(px, py):
        t = (py - 196) / 46.0
        return mix((1, 1, 1), hex_colour("bdeeff"), t), 1.0
    draw_text(c, "OXU", w / 2, 196, 46, 9.5, 9, name_paint)

    draw_text(c, "COMPONENT INSTALLER", w / 2, 262, 8.5, 1.35, 3.2, lambda px, py: (hex_colour("a9e3fb"), 1.0))

    # Separator fading at both ends.
    def rule(px, py):
        return max(abs(py - 284.5) - 0.5, abs(px - w / 2) - 62)
    c.draw(rule, lambda px, py: (hex_colour("ffc46b"), 0.9 * (1 - abs(px - w / 2) / 62.0)), (w / 2 - 64, 282, w / 2 + 64, 287))

    draw_text(c, "VERSION 1.0", w / 2, 386, 6.5, 1.1, 2.6, lambda px, py: (hex_colour("d8f4ff"), 0.6))
    return c


# ---------------------------------------------------------------------------
# Icons: drawn in full colour, then reduced to 16 palette entries.

def icon(size):
    c = Canvas(size, size)
    if size >= 32:
        # Rounded badge behind the block.
        inset, radius = 1.0, 7.0

        def badge(px, py):
            qx = abs(px - size / 2) - (size / 2 - inset - radius)
            qy = abs(py - size / 2) - (size / 2 - inset - radius)
            outside = math.hypot(max(qx, 0), max(qy, 0))
            return outside + min(max(qx, qy), 0) - radius
        c.draw(badge, lambda px, py: (mix(hex_colour("1b5fa8"), hex_colour("0b2a55"), py / size), 1.0))
        draw_logo(c, size / 2, size / 2 + 0.5, 8.2, orbit=True, glow=False)
    else:
        def badge(px, py):
            qx = abs(px - 8) - 4.5
            qy = abs(py - 8) - 4.5
            return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - 3
        c.draw(badge, lambda px, py: (mix(hex_colour("1b5fa8"), hex_colour("0b2a55"), py / size), 1.0))
        draw_cube(c, 8, 8.3, 5.6, shade=False)
    return c


def quantize(canvas, colours=16):
    """k-means over premultiplied RGBA; entry 0 is fully transparent."""
    pixels = [p for row in canvas.px for p in row]
    opaque = [p for p in pixels if p[3] > 0.02]
    # Start from pixels spread over the sorted luminance range.
    opaque_sorted = sorted(set(opaque), key=lambda p: (p[3], 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]))
    k = colours - 1
    centres = [opaque_sorted[int(i * (len(opaque_sorted) - 1) / max(1, k - 1))] for i in range(k)]

    def nearest(p):
        best, best_i = 1e9, 0
        for i, c in enumerate(centres):
            d = sum((a - b) ** 2 for a, b in zip(p, c)) + 2 * (p[3] - c[3]) ** 2
            if d < best:
                best, best_i = d, i
        return best_i
    for _ in range(12):
        sums = [[0.0] * 5 for _ in centres]
        for p in opaque:
            s = sums[nearest(p)]
            for j in range(4):
                s[j] += p[j]
            s[4] += 1
        centres = [tuple(s[j] / s[4] for j in range(4)) if s[4] else centres[i] for i, s in enumerate(sums)]

    palette = [(0, 0, 0, 0)]
    for r, g, b, a in centres:
        if a > 0:
            palette.append((_byte(r / a), _byte(g / a), _byte(b / a), _byte(a)))
        else:
            palette.append((0, 0, 0, 0))
    indices = [[0 if p[3] <= 0.02 else 1 + nearest(p) for p in row] for row in canvas.px]
    return palette, indices


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    b = banner()
    write_rgb_png(os.path.join(out, "banner.png"), b.width, b.height, b.rgb())
    for size in (32, 16):
        palette, indices = quantize(icon(size))
        write_indexed_png(os.path.join(out, "icon-%d.png" % size), size, size, palette, indices)


if __name__ == "__main__":
    main()
