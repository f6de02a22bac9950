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


IMAGES = {
    "icons/books-32.png": (32, 32, BOOKS_32),
    "icons/books-16.png": (16, 16, BOOKS_16),
    "pictures/open-book.png": (24, 22, OPEN_BOOK),
    "pictures/close-button.png": (21, 21, CLOSE_BUTTON),
    "cursors/hand.png": (32, 32, HAND),
    "cursors/hand-prohibited.png": (32, 32, overlay(HAND, PROHIBITION_SIGN)),
    "cursors/ibeam-pen.png": (32, 32, IBEAM_PEN),
    "cursors/grab.png": (32, 32, GRAB),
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
