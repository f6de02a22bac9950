#!/usr/bin/env python3
"""Draws the program's icon for the desktop's icon theme: books-24.png to books-256.png and the
scalable books.svg in this folder (16 and 32 px are the window's own icons/books-16.png and
icons/books-32.png).

The design is the window icon's: five books standing side by side (red, blue, green, yellow,
cyan spines, each with a darker right edge and coloured bands) and a magenta one leaning on the
last. Here it is described as shapes on the 32 x 32 grid of that icon, and each size is drawn
from the shapes: edges that run along the grid fall on whole pixels, outlines get thinner in
proportion as the icon grows, and the leaning book's slanted edges are smoothed. Run from
anywhere:

    python3 resources/hicolor/draw_hicolor.py

It rewrites the files in this folder (the build installs the committed files).
"""
import math
import os
import struct
import zlib

COLOURS = {
    "k": (0x00, 0x00, 0x00),
    "w": (0xFF, 0xFF, 0xFF),
    "d": (0x80, 0x80, 0x80),
    "r": (0xFF, 0x00, 0x00),
    "R": (0x80, 0x00, 0x00),
    "l": (0x00, 0xFF, 0x00),
    "G": (0x00, 0x80, 0x00),
    "b": (0x00, 0x00, 0xFF),
    "B": (0x00, 0x00, 0x80),
    "y": (0xFF, 0xFF, 0x00),
    "o": (0x80, 0x80, 0x00),
    "c": (0x00, 0xFF, 0xFF),
    "C": (0x00, 0x80, 0x80),
    "m": (0xFF, 0x00, 0xFF),
    "M": (0x80, 0x00, 0x80),
}

# 24 px is drawn by hand, pixel by pixel, like the window's 16 and 32 px icons: at this size
# the shapes below leave too little room inside the outlines.
BOOKS_24 = [
    "........................",
    "........................",
    ".......kkkkk............",
    ".......kllGk..kkkk......",
    "kkkkk..kyyyk..kcCk......",
    "krrRk..kllGkkkkBBk......",
    "kyyyk..kllGkyokBBk......",
    "kyyykkkkllGkyokcCkkkk...",
    "krrRkbBkllGkrrkcCkmMk...",
    "krrRkwwkllGkyokcCkwwk...",
    "krrRkbBkllGkyokcCkmMk...",
    "krrRkbBkllGkyokcCkmMk...",
    "krrRkbBkllGkyokcCkkmMk..",
    "krrRkbBkllGkyokcCkkmMk..",
    "krrRkbBkllGkyokcCkkmMk..",
    "krrRkbBkllGkyokcCkkmMk..",
    "krrRkbBkllGkyokcCkkmMk..",
    "krrRkbBkyyykyokcCk.kmMk.",
    "krrRkwwkllGkyokcCk.kmMk.",
    "kyyykbBkyyykrrkBBk.kwwk.",
    "krrRkbBkllGkyokcCk.kmMk.",
    "kkkkkkkkkkkkkkkkkk.kkkk.",
    "........................",
    "........................",
]

BOTTOM = 28.5  # the shelf line: the centre of the books' bottom outline


class Book:
    """One book on the 32-grid: its outline's centre lines run from `left` to `left + width`
    (at the bottom, `left + lean` to `left + lean + width`) and from `top` to BOTTOM. Bands
    are (y0, y1, colour) on the grid."""

    def __init__(self, left, width, top, body, shade, bands, lean=0.0):
        self.left, self.width, self.top = left, width, top
        self.body, self.shade, self.bands = body, shade, bands
        self.lean = lean


BOOKS = [
    Book(0.5, 5, 5.5, "r", "R", [(8, 10, "y"), (25, 26, "y")]),
    Book(5.5, 4, 9.5, "b", "B", [(12, 13, "w"), (24, 25, "w")]),
    Book(9.5, 6, 3.5, "l", "G", [(6, 7, "y"), (23, 24, "y"), (25, 26, "y")]),
    Book(15.5, 4, 7.5, "y", "o", [(10, 11, "r"), (25, 26, "r")]),
    Book(19.5, 4, 4.5, "c", "C", [(7, 9, "B"), (25, 26, "B")]),
    Book(23.5, 4, 9.5, "m", "M", [(12, 13, "w"), (25, 26, "w")], lean=3.0),
]


def outline_px(size):
    """The outline's width in pixels: one at small sizes, about 1/45 of the icon when large."""
    return max(1, round(size / 45))


class Quad:
    """A shape that is a rectangle in a book's own frame: across from u0 to u1 (pixels from the
    book's left centre line), down from y0 to y1 (pixels); the book's lean shears it."""

    def __init__(self, x_at, u0, u1, y0, y1, colour):
        self.x_at, self.u0, self.u1, self.y0, self.y1 = x_at, u0, u1, y0, y1
        self.colour = COLOURS[colour]

    def contains(self, x, y):
        if not (self.y0 <= y < self.y1):
            return False
        u = x - self.x_at(y)
        return self.u0 <= u < self.u1

    def corners(self):
        return [(self.x_at(self.y0) + self.u0, self.y0), (self.x_at(self.y0) + self.u1, self.y0),
                (self.x_at(self.y1) + self.u1, self.y1), (self.x_at(self.y1) + self.u0, self.y1)]


def shapes(size, snap=True):
    """The shapes of the icon at `size` pixels, back to front."""
    s = size / 32.0
    w = outline_px(size) if snap else size / 45.0
    rnd = round if snap else (lambda v: v)
    out = []
    for book in BOOKS:
        top, bottom = book.top * s, BOTTOM * s
        slope = book.lean * s / (bottom - top)
        # Horizontal widths across a slanted edge grow so the line keeps its width.
        stretch = math.sqrt(1 + slope * slope)

        def x_at(y, book=book, top=top, slope=slope, s=s):
            base = book.left * s + (y - top) * slope
            return rnd(base) if book.lean == 0 else base

        half = w * stretch / 2
        y_out0, y_out1 = rnd(top - w / 2), rnd(top - w / 2) + w
        y_bot0 = rnd(bottom - w / 2)
        # The outline, then the body inside it.
        wid = book.width * s
        out.append(Quad(x_at, rnd(-half), rnd(wid + half) if book.lean == 0 else wid + half,
                        y_out0, y_bot0 + w, "k"))
        if book.lean == 0:
            a, b = rnd(-half) + w, rnd(wid + half) - w
        else:
            a, b = half, wid - half
        out.append(Quad(x_at, a, b, y_out1, y_bot0, book.body))
        # The darker right edge: one grid unit wide.
        out.append(Quad(x_at, b - rnd(s), b, y_out1, y_bot0, book.shade))
        for y0, y1, colour in book.bands:
            out.append(Quad(x_at, a, b, rnd(y0 * s), rnd(y1 * s), colour))
    return out


def render_map(rows):
    return [[(*COLOURS[ch], 255) if ch != "." else (0, 0, 0, 0) for ch in row] for row in rows]


def render(size):
    """RGBA rows, smoothed by 4 x 4 samples a pixel."""
    items = shapes(size)
    n = 4
    offsets = [(i + 0.5) / n for i in range(n)]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for oy in offsets:
                for ox in offsets:
                    x, y = px + ox, py + oy
                    colour = None
                    for item in reversed(items):
                        if item.contains(x, y):
                            colour = item.colour
                            break
                    if colour:
                        covered += 1
                        r, g, b = r + colour[0], g + colour[1], b + colour[2]
            if covered:
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / (n * n))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(size, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def svg_text():
    """The shapes of the large icon on a 256-unit canvas, unsnapped."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
             'viewBox="0 0 256 256">',
             "  <title>Zorvek Phone Book</title>"]
    for item in shapes(256, snap=False):
        points = " ".join(f"{x:g},{y:g}" for x, y in ((round(x, 3), round(y, 3))
                                                    for x, y in item.corners()))
        fill = "#%02x%02x%02x" % item.colour
        parts.append(f'  <polygon points="{points}" fill="{fill}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (24, 48, 64, 128, 256):
        path = os.path.join(here, f"books-{size}.png")
        rows = render_map(BOOKS_24) if size == 24 else render(size)
        with open(path, "wb") as f:
            f.write(png_bytes(size, rows))
        print(os.path.relpath(path))
    path = os.path.join(here, "books.svg")
    with open(path, "w") as f:
        f.write(svg_text())
    print(os.path.relpath(path))


if __name__ == "__main__":
    main()
