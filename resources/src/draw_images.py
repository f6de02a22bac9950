#!/usr/bin/env python3
"""Draws the program's icons, pictures and pointers from the pixel maps below.

Each image is a map of characters, one per pixel; PALETTE gives the colour of each
character ('.' is transparent). Run from anywhere:  python3 resources/src/draw_images.py
It rewrites the PNG files under resources/ (the build uses the committed PNGs).
"""
import os
import struct
import zlib

# The 16 classic colours plus one darker grey for the close button.
PALETTE = {
    ".": None,
    "k": (0x00, 0x00, 0x00),  # black
    "w": (0xFF, 0xFF, 0xFF),  # white
    "g": (0xC0, 0xC0, 0xC0),  # light grey
    "d": (0x80, 0x80, 0x80),  # dark grey
    "D": (0x40, 0x40, 0x40),  # darker grey (close button face)
    "r": (0xFF, 0x00, 0x00),  # red
    "R": (0x80, 0x00, 0x00),  # maroon
    "l": (0x00, 0xFF, 0x00),  # lime
    "G": (0x00, 0x80, 0x00),  # green
    "b": (0x00, 0x00, 0xFF),  # blue
    "B": (0x00, 0x00, 0x80),  # navy
    "y": (0xFF, 0xFF, 0x00),  # yellow
    "o": (0x80, 0x80, 0x00),  # olive
    "c": (0x00, 0xFF, 0xFF),  # cyan
    "C": (0x00, 0x80, 0x80),  # teal
    "m": (0xFF, 0x00, 0xFF),  # magenta
    "M": (0x80, 0x00, 0x80),  # purple
}

BOOKS_32 = [
    "................................",
    "................................",
    "................................",
    ".........kkkkkkk................",
    ".........kllllGk...kkkkk........",
    "kkkkkk...kllllGk...kccCk........",
    "krrrRk...kyyyyyk...kccCk........",
    "krrrRk...kllllGkkkkkBBBk........",
    "kyyyyk...kllllGkyyokBBBk........",
    "kyyyykkkkkllllGkyyokccCkkkkk....",
    "krrrRkbbBkllllGkrrrkccCkmmMk....",
    "krrrRkbbBkllllGkyyokccCkmmMk....",
    "krrrRkwwwkllllGkyyokccCkwwwk....",
    "krrrRkbbBkllllGkyyokccCkmmMkk...",
    "krrrRkbbBkllllGkyyokccCkkmmMk...",
    "krrrRkbbBkllllGkyyokccCkkmmMk...",
    "krrrRkbbBkllllGkyyokccCkkmmMk...",
    "krrrRkbbBkllllGkyyokccCkkmmMk...",
    "krrrRkbbBkllllGkyyokccCkkmmMkk..",
    "krrrRkbbBkllllGkyyokccCk.kmmMk..",
    "krrrRkbbBkllllGkyyokccCk.kmmMk..",
    "krrrRkbbBkllllGkyyokccCk.kmmMk..",
    "krrrRkbbBkllllGkyyokccCk.kmmMk..",
    "krrrRkbbBkyyyyykyyokccCk.kmmMkk.",
    "krrrRkwwwkllllGkyyokccCk..kmmMk.",
    "kyyyykbbBkyyyyykrrrkBBBk..kwwwk.",
    "krrrRkbbBkllllGkyyokccCk..kmmMk.",
    "krrrRkbbBkllllGkyyokccCk..kmmMk.",
    "kkkkkkkkkkkkkkkkkkkkkkkk..kkkkk.",
    "................................",
    "................................",
    "................................",
]

BOOKS_16 = [
    "................",
    "......kkkk......",
    "......klGk..kkkk",
    "kkkk..kyyk..kcCk",
    "krRk..klGkkkkBBk",
    "kyyk..klGkyokcCk",
    "krRkkkklGkrrkcCk",
    "krRkbBklGkyokcCk",
    "krRkwwklGkyokcCk",
    "krRkbBklGkyokcCk",
    "krRkbBklGkyokcCk",
    "krRkbBklGkyokcCk",
    "kyykbBkyykyokBBk",
    "krRkbBklGkyokcCk",
    "kkkkkkkkkkkkkkkk",
    "................",
]

OPEN_BOOK = [
    "wwwwwwwwwwwwwwwwwwwwwwwk",
    "wgggggggggggggggggggggdk",
    "wgggggggggggggggggggggdk",
    "wgggggggggggggggggggggdk",
    "wgggkkkkkkkkkkkkkkkkggdk",
    "wgggkwwwwwwkkwwwwwwkggdk",
    "wgkkkwwwwwkddkwwwwwkkkdk",
    "wgkBkwddddwkkwddddwkBkdk",
    "wgkBkwwwwwkddkwwwwwkBkdk",
    "wgkBkwddddwkkwddddwkBkdk",
    "wgkBkwwwwwkddkwwwwwkBkdk",
    "wgkBkwddddwkkwddddwkBkdk",
    "wgkBkwwwwwkddkwwwwwkBkdk",
    "wgkBkwddddwkkwddddwkBkdk",
    "wgkBkwwwwwkddkwwwwwkBkdk",
    "wgkBkwwwwwwkkwwwwwwkBkdk",
    "wgkBkkkkkkkkkkkkkkkkBkdk",
    "wgkBBBBBBBBBBBBBBBBBBkdk",
    "wgkkkkkkkkkkkkkkkkkkkkdk",
    "wgggggggggggggggggggggdk",
    "wddddddddddddddddddddddk",
    "kkkkkkkkkkkkkkkkkkkkkkkk",
]

CLOSE_BUTTON = [
    "........kkkkk........",
    ".....kkkDDDDDkkk.....",
    "....kDDDdddddDDDk....",
    "...kDDddDDDDDDDDDk...",
    "..kDdDDDDDDDDDDDDDk..",
    ".kDdDDDDDDDDDDDDDDDk.",
    ".kDdDDggDDDDDggDDDDk.",
    ".kdDDDgggDDDgggDDDDk.",
    "kDdDDDDgggDgggDDDDDDk",
    "kDdDDDDDgggggDDDDDDDk",
    "kDdDDDDDDgggDDDDDDDDk",
    "kDDDDDDDgggggDDDDDDDk",
    "kDDDDDDgggDgggDDDDDDk",
    ".kDDDDgggDDDgggDDDDk.",
    ".kDDDDggDDDDDggDDDDk.",
    ".kDDDDDDDDDDDDDDDDDk.",
    "..kDDDDDDDDDDDDDDDk..",
    "...kDDDDDDDDDDDDDk...",
    "....kDDDDDDDDDDDk....",
    ".....kkkDDDDDkkk.....",
    "........kkkkk........",
]

HAND = [
    "................................",
    "...........kkk..................",
    "..........kwwwk.................",
    "..........kwwwk.................",
    "..........kwwwk.................",
    "..........kwwwk.................",
    "..........kwwwk.................",
    "..........kwwwkkkk..............",
    "..........kwwwkwwwkkkk..........",
    "..........kwwwkwwwkwwwkkk.......",
    "..........kwwwkwwwkwwwkwwk......",
    "..........kwwwkwwwkwwwkwwk......",
    "......kkk.kwwwwwwwwwwwwwwk......",
    ".....kwwwkkwwwwwwwwwwwwwwk......",
    ".....kwwwwkwwwwwwwwwwwwwwk......",
    ".....kwwwwwwwwwwwwwwwwwwwk......",
    ".....kwwwwwwwwwwwwwwwwwwwk......",
    "......kwwwwwwwwwwwwwwwwwwk......",
    ".......kwwwwwwwwwwwwwwwwwk......",
    "........kwwwwwwwwwwwwwwwk.......",
    ".........kwwwwwwwwwwwwwwk.......",
    "..........kwwwwwwwwwwwwk........",
    ".........kkkkkkkkkkkkkkkk.......",
    ".........kcccccccccccccck.......",
    ".........kbbbbbbbbbbbbbbk.......",
    ".........kbbbbbbbbbbbbbbk.......",
    ".........kBBBBBBBBBBBBBBk.......",
    ".........kkkkkkkkkkkkkkkk.......",
    "................................",
    "................................",
    "................................",
    "................................",
]

# Laid over HAND; '.' keeps the hand's pixel.
PROHIBITION_SIGN = [
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................rrrrr...........",
    "...............rr...rr..........",
    "..............rrrr...rr.........",
    "..............r.rrr...r.........",
    "..............r..rrr..r.........",
    "..............r...rrr.r.........",
    "..............rr...rrrr.........",
    "...............rr...rr..........",
    "................rrrrr...........",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
]

IBEAM_PEN = [
    ".wwwwwwwww......................",
    ".wkkkwkkkw......................",
    ".wwwwkwwww......................",
    "....wkw.........................",
    "....wkw.........................",
    "....wkw.........................",
    "....wkw.........................",
    "....wkw.........................",
    "....wkw.....................k...",
    "....wkw....................ky...",
    "....wkw...................kyy...",
    "....wkw..................kyyy...",
    "....wkw.................kyyyk...",
    "....wkw................kyyyk....",
    "....wkw...............kyyyk.....",
    "....wkw..............kyyyk......",
    ".wwwwkwwww.......kkkkkkykkkkkk..",
    ".wkkkwkkkw......kwwwwwwkkkcbbk..",
    ".wwwwwwwww.....kkkwwwwwwkkcbbk..",
    "..............kwwwwwwwwwwkcbbk..",
    "..............kkkkwwwwwwwkcbbk..",
    "..............kwwwwwwwwwwkcbbk..",
    "..............kkkkwwwwwwwkcbbk..",
    ".............kykwwwwwwwwkkcbbk..",
    "............kyyykwwwwwwkkkkkkk..",
    "...........kdyyk.kkkkkk.........",
    "..........kddyk.................",
    "..........dddk..................",
    "..........ddk...................",
    "..........dk....................",
    "..........k.....................",
    "................................",
]

GRAB = [
    "................................",
    "................................",
    "................................",
    ".......kkk.kkk..................",
    "...kkkkwwwkwwwkkkk..............",
    "..kwwwkwwwkwwwkwwwk.............",
    "..kwwwkwwwkwwwkwwwk.............",
    "..kwwwkwwwkwwwkwwwk.............",
    "..kwwwkwwwkwwwkwwwk.............",
    "kkkwwwwwwwwwwwwwwwk.............",
    "kwwkwwwwwwwwwwwwwwk.............",
    "kwwwkwwwwwwwwwwwwwk.............",
    ".kwwwkkwwwwwwwwwwwk.............",
    "..kwwwwwwwwwwwwwwk..............",
    "...kwwwwwwwwwwwwk...............",
    "...kkkkkkkkkkkkkk...............",
    "...kcccccccccccck...............",
    "...kbbbbbbbbbbbbk...............",
    "...kBBBBBBBBBBBBk...............",
    "...kkkkkkkkkkkkkk...............",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
]


def overlay(base, top):
    return ["".join(t if t != "." else b for b, t in zip(br, tr)) for br, tr in zip(base, top)]


# ---- the pictures at twice the size, for screens with two device pixels to one ------------------
# Drawn with shapes on a grid of twice the resolution, so that outlines stay one pixel thin and
# curves follow their shape, instead of doubling the pixels of the maps above.

class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [["."] * width for _ in range(height)]

    def rows(self):
        return ["".join(r) for r in self.px]

    def set(self, x, y, ch):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y][x] = ch

    def get(self, x, y):
        return self.px[y][x] if 0 <= x < self.width and 0 <= y < self.height else "."

    def rect(self, x0, y0, x1, y1, ch):
        """Fills the pixels x0..x1, y0..y1 (inclusive)."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, ch)

    def shape(self, inside, fill, outline=None):
        """Fills the pixels whose centre lies inside; with `outline`, those of them next to a
        pixel outside get that colour instead: a one-pixel rim."""
        mask = {(x, y) for y in range(self.height) for x in range(self.width)
                if inside(x + 0.5, y + 0.5)}
        for x, y in mask:
            edge = outline and any((x + dx, y + dy) not in mask
                                   for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            self.set(x, y, outline if edge else fill)

    def line(self, x0, y0, x1, y1, ch, width=1.0):
        """A straight stroke between two points (pixel coordinates), `width` pixels thick."""
        self.shape(lambda x, y: segment_distance(x, y, x0, y0, x1, y1) <= width / 2, ch)


def segment_distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy)
                                                / (dx * dx + dy * dy)))
    return ((px - x0 - t * dx) ** 2 + (py - y0 - t * dy) ** 2) ** 0.5


def rounded(x0, y0, x1, y1, r):
    """Inside test of a rectangle from (x0, y0) to (x1, y1) with corners of radius r."""
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def union(*parts):
    return lambda x, y: any(p(x, y) for p in parts)


def polygon(points):
    """Inside test (even-odd) of a polygon given by its corners."""
    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def cuff(c, x0, x1, y0):
    """The blue cuff under a hand: a cyan band, blue, navy, in a black rim."""
    c.shape(rounded(x0, y0, x1, y0 + 12, 1), "b", "k")
    c.rect(x0 + 1, y0 + 1, x1 - 2, y0 + 2, "c")
    c.rect(x0 + 1, y0 + 9, x1 - 2, y0 + 10, "B")


def hand_2x(prohibited=False):
    c = Canvas(64, 64)
    fingers = [rounded(19.5, 2, 29.5, 34, 5),   # index, pointing up
               rounded(28.5, 14, 37.5, 34, 4.5),
               rounded(36.5, 16, 45.5, 34, 4.5),
               rounded(44.5, 18, 52, 34, 3.75)]
    palm = polygon([(19.5, 24), (52, 24), (52, 37), (46, 44.5), (21, 44.5), (16, 38)])
    thumb = polygon([(20.5, 30), (20.5, 40), (18, 38), (11.5, 32), (11, 28.5), (14, 25.5),
                     (17.5, 26.5)])
    c.shape(union(palm, thumb, *fingers), "w", "k")
    # Where the fingers meet: short dark seams down to the knuckles.
    for x, top in ((29, 15), (37, 17), (45, 19)):
        c.line(x + 0.5, top + 1, x + 0.5, 25, "k")
    c.line(20.5, 30.5, 20.5, 36, "k")  # the thumb against the palm
    cuff(c, 19, 52, 44)
    if prohibited:
        centre = (37, 36)
        ring = lambda x, y: 5 <= ((x - centre[0]) ** 2 + (y - centre[1]) ** 2) ** 0.5 <= 7.5
        c.shape(ring, "r")
        c.line(centre[0] - 4.5, centre[1] - 4.5, centre[0] + 4.5, centre[1] + 4.5, "r", 2.5)
    return c.rows()


def grab_2x():
    c = Canvas(64, 64)
    knuckles = [rounded(5.5, 9, 14, 24, 4), rounded(13, 6, 21.5, 24, 4),
                rounded(20.5, 6, 29, 24, 4), rounded(28, 9, 37, 24, 4)]
    palm = polygon([(5.5, 16), (37, 16), (37, 28), (33, 32), (8.5, 32), (5.5, 28)])
    c.shape(union(palm, *knuckles), "w", "k")
    for x, top in ((13, 8), (21, 7), (28, 10)):
        c.rect(x, top, x, 17, "k")
    # The thumb folded over the fingers at the left.
    c.shape(lambda x, y: segment_distance(x, y, 4, 18.5, 12.5, 25) <= 3.5, "w", "k")
    cuff(c, 6, 34, 31)
    return c.rows()


def ibeam_pen_2x():
    c = Canvas(64, 64)
    # The bar: black, two pixels wide, in a white rim, with its cross strokes.
    c.shape(union(lambda x, y: 8 <= x <= 13 and 0 <= y <= 38,
                  lambda x, y: 1 <= x <= 20 and (0 <= y <= 5 or 33 <= y <= 38)), "w")
    c.rect(9, 1, 12, 37, "w")
    c.rect(10, 1, 11, 37, "k")
    c.rect(2, 2, 19, 3, "k")
    c.rect(2, 35, 19, 36, "k")
    c.rect(10, 2, 11, 3, "k")
    # The pen, yellow in a black rim, its grey point down at the left.
    c.shape(lambda x, y: segment_distance(x, y, 58, 17, 27, 52) <= 3.2, "y", "k")
    c.shape(lambda x, y: segment_distance(x, y, 27, 52, 21.5, 60) <= 2.2, "d", "k")
    c.set(21, 61, "k")
    # The small hand holding it, white in a black rim, with its blue cuff at the right.
    c.shape(union(rounded(32, 32, 52, 49, 4), rounded(28, 36, 40, 41, 2.5),
                  rounded(28, 42, 40, 47, 2.5)), "w", "k")
    c.line(30, 41.5, 39, 41.5, "k")
    c.shape(lambda x, y: segment_distance(x, y, 58, 17, 36, 48) <= 2.2, "y", "k")
    c.shape(rounded(51, 31, 60, 50, 1), "b", "k")
    c.rect(52, 32, 53, 48, "c")
    return c.rows()


def open_book_2x():
    c = Canvas(48, 44)
    # A raised grey square: white top and left edge, grey and black bottom and right edge.
    c.rect(0, 0, 47, 43, "g")
    c.rect(0, 0, 46, 1, "w")
    c.rect(0, 0, 1, 42, "w")
    c.rect(2, 40, 45, 41, "d")
    c.rect(44, 2, 45, 41, "d")
    c.rect(0, 42, 47, 43, "k")
    c.rect(46, 0, 47, 43, "k")
    # The navy cover, then the two white pages with their ruled lines, then the spiral.
    c.shape(rounded(4, 12, 44, 38, 1), "B", "k")
    c.rect(5, 33, 42, 34, "k")
    c.rect(7, 13, 40, 32, "k")
    for left, right in ((9, 22), (25, 38)):
        c.shape(rounded(left - 0.5, 8, right + 1.5, 32, 1), "w", "k")
        for y in range(13, 31, 3):
            c.rect(left + 2, y, right - 1, y, "d")
    for y in range(11, 31, 4):
        c.rect(23, y, 24, y + 1, "k")
        c.rect(22, y + 2, 25, y + 2, "d")
    return c.rows()


def close_button_2x():
    c = Canvas(42, 42)
    centre = 21.0

    def disc(r):
        return lambda x, y: (x - centre) ** 2 + (y - centre) ** 2 <= r * r

    c.shape(disc(20.5), "D", "k")
    # A faint highlight along the rim at the top left.
    c.shape(lambda x, y: disc(18.5)(x, y) and not disc(16.5)(x, y) and x + y < 30, "d")
    for a, b in (((13.5, 13.5), (28.5, 28.5)), ((28.5, 13.5), (13.5, 28.5))):
        c.line(*a, *b, "g", 3.4)
    return c.rows()


IMAGES = {
    "icons/books-32.png": (32, 32, BOOKS_32),
    "icons/books-16.png": (16, 16, BOOKS_16),
    "pictures/open-book.png": (24, 22, OPEN_BOOK),
    "pictures/close-button.png": (21, 21, CLOSE_BUTTON),
    "cursors/hand.png": (32, 32, HAND),
    "cursors/hand-prohibited.png": (32, 32, overlay(HAND, PROHIBITION_SIGN)),
    "cursors/ibeam-pen.png": (32, 32, IBEAM_PEN),
    "cursors/grab.png": (32, 32, GRAB),
    # Twice the size: "@2x" before the extension.
    "icons/books-16@2x.png": (32, 32, BOOKS_32),
    "pictures/open-book@2x.png": (48, 44, open_book_2x()),
    "pictures/close-button@2x.png": (42, 42, close_button_2x()),
    "cursors/hand@2x.png": (64, 64, hand_2x()),
    "cursors/hand-prohibited@2x.png": (64, 64, hand_2x(prohibited=True)),
    "cursors/ibeam-pen@2x.png": (64, 64, ibeam_pen_2x()),
    "cursors/grab@2x.png": (64, 64, grab_2x()),
}


def png_bytes(width, height, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type: none
        for ch in row:
            colour = PALETTE[ch]
            raw.extend((*colour, 0xFF) if colour else (0, 0, 0, 0))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for path, (width, height, rows) in IMAGES.items():
        if len(rows) != height or any(len(r) != width for r in rows):
            raise SystemExit(f"{path}: map is not {width}x{height}")
        unknown = {ch for r in rows for ch in r} - PALETTE.keys()
        if unknown:
            raise SystemExit(f"{path}: unknown colours {sorted(unknown)}")
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(png_bytes(width, height, rows))
        print(path)


if __name__ == "__main__":
    main()
