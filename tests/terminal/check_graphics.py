#!/usr/bin/env python3
"""Checks the graphics screen's terminal output with independent readers:
the symbol output in a terminal emulator (pyte), the sixel and kitty images
with decoders of their own, each against the screen's pixels.

usage: check_graphics.py GRAPHICS_DUMP
"""
import base64
import functools
import json
import os
import shutil
import re
import subprocess
import sys
import tempfile
import unittest

import pyte

W, H = 640, 480
VGA = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
       (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
       (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]

TITLE = "Crpyt operation -1- is in progress..."
SYMBOLS, BLOCKS, SIXEL, KITTY = 0, 1, 2, 3
HALF_BLOCKS = set("\u2580\u2584\u2588\u258c\u2590")


def read(path):
    with open(path, "rb") as f:
        return f.read()


@functools.lru_cache(maxsize=None)
def nearest(rgb):
    return min(range(16), key=lambda c: sum((a - b) ** 2 for a, b in zip(rgb, VGA[c])))


def text_row(y, rows):
    return min(max((y + 4) * rows // H, 0), rows - 1)


def canvas(case, dump):
    """What an image must show: the scaled picture at its top left, the rest
    of its whole cells in the background colour."""
    p = case["place"]
    width, height = p["columns"] * p["cellWidth"], p["rows"] * p["cellHeight"]
    iw, ih = p["imageWidth"], p["imageHeight"]
    raw = read(os.path.join(dump, case["name"] + ".raw"))
    assert len(raw) == iw * ih
    out = bytearray(width * height)
    for y in range(min(ih, height)):
        out[y * width:y * width + min(iw, width)] = raw[y * iw:y * iw + min(iw, width)]
    return width, height, bytes(out)


def decode_sixel(data):
    """The first sixel image in data: (width, height, colour numbers)."""
    start = data.index(b"\x1bP")
    q = data.index(b"q", start)
    end = data.index(b"\x1b\\", q)
    body = data[q + 1:end].decode("ascii")
    i = 0
    m = re.match(r'"(\d+);(\d+);(\d+);(\d+)', body)
    assert m, "raster attributes first"
    width, height = int(m.group(3)), int(m.group(4))
    i = m.end()
    pixels = [[0] * width for _ in range(height)]
    palette = {}
    colour, x, band = 0, 0, 0
    while i < len(body):
        c = body[i]
        if c == "#":
            m = re.match(r"#(\d+)(;(\d+);(\d+);(\d+);(\d+))?", body[i:])
            n = int(m.group(1))
            if m.group(2):
                assert m.group(3) == "2", "RGB colours"
                palette[n] = nearest(tuple(round(int(m.group(k)) * 255 / 100) for k in (4, 5, 6)))
            colour = n
            i += m.end()
            continue
        if c == "$":
            x = 0
        elif c == "-":
            x, band = 0, band + 1
        elif c == "!" or "?" <= c <= "~":
            count = 1
            if c == "!":
                m = re.match(r"!(\d+)", body[i:])
                count = int(m.group(1))
                i += m.end()
                c = body[i]
            bits = ord(c) - 63
            for _ in range(count):
                for k in range(6):
                    y = band * 6 + k
                    if bits >> k & 1 and y < height and x < width:
                        pixels[y][x] = palette[colour]
                x += 1
        i += 1
    return width, height, bytes(v for row in pixels for v in row)


def kitty_images(data):
    """The kitty graphics commands in data: (keys, payload) each."""
    out = []
    for m in re.finditer(rb"\x1b_G([^;\x1b]*)(?:;([^\x1b]*))?\x1b\\", data):
        keys = dict(kv.split(b"=", 1) for kv in m.group(1).split(b",") if kv)
        out.append(({k.decode(): v.decode() for k, v in keys.items()}, m.group(2) or b""))
    return out


class Graphics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="brevalor-graphics-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        subprocess.run([sys.argv[1], cls.dir], check=True)
        cls.frame = read(os.path.join(cls.dir, "frame.raw"))
        cls.cases = {c["name"]: c for c in json.loads(read(os.path.join(cls.dir, "cases.json")))}

    def output(self, name):
        return read(os.path.join(self.dir, name + ".out"))

    def screen(self, case):
        screen = pyte.Screen(case["columns"], case["rows"])
        pyte.ByteStream(screen).feed(self.output(case["name"]))
        return screen

    def check_symbols(self, name, allowed):
        case = self.cases[name]
        rows = case["symbolRows"]
        top, left = (max(case["rows"] - 25, 0)) // 2, (case["columns"] - 80) // 2
        screen = self.screen(case)
        line = lambda r: "".join(screen.buffer[top + r][left + c].data for c in range(80))
        # The texts as characters in the cells where they are drawn.
        self.assertEqual(line(text_row(20, rows))[1:50], TITLE + "   complete!", name)
        self.assertEqual(line(text_row(50, rows))[1:24], "Please press any key...", name)
        self.assertEqual(line(text_row(200, rows))[6:12], "100.00", name)
        self.assertEqual(screen.buffer[top + text_row(20, rows)][left + 1].fg, "white", name)
        # The figure (colour 2; the texts' pixels are shown as characters):
        # symbols exactly where it has pixels, all of them green.
        text_rows = {text_row(y, rows) for y in (20, 50, 200)}
        lit = shown = phantom = 0
        for r in range(rows):
            if r in text_rows:
                continue
            y0, y1 = r * H // rows, (r + 1) * H // rows
            for c in range(80):
                has = any(self.frame[y * W + x] == 2 for y in range(y0, y1) for x in range(8 * c, 8 * c + 8))
                cell = screen.buffer[top + r][left + c]
                drawn = cell.data != " "
                lit += has
                shown += has and drawn
                phantom += drawn and not has
                if drawn:
                    self.assertIn(cell.data, allowed, (name, r, c))
                    self.assertEqual(cell.fg, "green", (name, r, c))
        self.assertEqual(phantom, 0, name)
        self.assertGreater(lit, 150, name)
        self.assertEqual(shown, lit, name)
        # Nothing outside the page.
        for r in range(case["rows"]):
            for c in range(case["columns"]):
                if not (top <= r < top + rows and left <= c < left + 80):
                    self.assertEqual(screen.buffer[r][c].data, " ", (name, r, c))

    def test_symbols_show_the_figure_and_the_texts_as_characters(self):
        braille = {chr(c) for c in range(0x2801, 0x2900)}
        for name in ("symbols25", "symbols24", "symbols_wide"):
            self.check_symbols(name, braille)
        self.check_symbols("blocks25", HALF_BLOCKS)

    def characters(self, case):
        """The terminal's cells after the output, images left out."""
        data = re.sub(rb"\x1bP.*?\x1b\\|\x1b_G.*?\x1b\\", b"", self.output(case["name"]), flags=re.S)
        screen = pyte.Screen(case["columns"], case["rows"])
        pyte.ByteStream(screen).feed(data)
        return screen

    def check_image_texts(self, name, image_colours):
        """Drawn smaller than the screen, the picture's texts stand as
        characters in the page's columns, in the rows where the picture has
        them, and are not in the picture; drawn whole, only the picture."""
        case = self.cases[name]
        p = case["place"]
        screen = self.characters(case)
        line = lambda r: "".join(screen.buffer[r][c].data for c in range(case["columns"]))
        text = [r for r in range(case["rows"]) if line(r).strip()]
        if (p["imageWidth"], p["imageHeight"]) == (W, H):
            self.assertEqual(text, [], name)
            self.assertIn(15, image_colours, name)
            return
        self.assertNotIn(15, image_colours, name)
        left = (case["columns"] - 80) // 2
        row = lambda y: p["row"] + (y + 4) * p["imageHeight"] // H // p["cellHeight"]
        self.assertEqual(text, [row(20), row(50), row(200)], name)
        self.assertEqual(line(row(20))[left + 1:left + 50], TITLE + "   complete!", name)
        self.assertEqual(line(row(50))[left + 1:left + 24], "Please press any key...", name)
        self.assertEqual(line(row(200))[left + 6:left + 12], "100.00", name)
        self.assertEqual(screen.buffer[row(20)][left + 1].fg, "white", name)
        self.assertEqual(screen.buffer[row(20)][left + 1].bg, "black", name)

    def test_sixel_decodes_to_the_screens_pixels(self):
        for name in ("sixel_native", "sixel_scaled", "sixel_vt340", "sixel_large"):
            case = self.cases[name]
            data = self.output(name)
            width, height, expected = canvas(case, self.dir)
            got_w, got_h, got = decode_sixel(data)
            # Whole bands of six rows, the whole picture among them.
            self.assertEqual((got_w, got_h), (width, height - height % 6), name)
            self.assertGreaterEqual(got_h, case["place"]["imageHeight"], name)
            wrong = sum(a != b for a, b in zip(got, expected))
            self.assertEqual(wrong, 0, name)
            # Centred in the terminal, and off its last row.
            p = case["place"]
            self.assertIn(b"\x1b[%d;%dH\x1bP" % (p["row"] + 1, p["column"] + 1), data)
            self.assertLess(p["row"] + p["rows"], case["rows"], name)
            self.assertLessEqual(abs(2 * p["column"] + p["columns"] - case["columns"]), 1, name)
            self.check_image_texts(name, set(got))
        # Where the terminal has room, every pixel of the screen as it is,
        # though the page's cells would not hold it.
        for name in ("sixel_native", "sixel_large"):
            place = self.cases[name]["place"]
            self.assertEqual((place["imageWidth"], place["imageHeight"]), (W, H), name)
            self.assertEqual(read(os.path.join(self.dir, name + ".raw")), self.frame, name)
        # The default font of xterm as a VT340: 480 x 312 pixels.
        vt340 = self.cases["sixel_vt340"]["place"]
        self.assertEqual((vt340["imageWidth"], vt340["imageHeight"]), (392, 294))

    def test_kitty_image_has_its_id_is_the_screen_and_is_deleted_on_leaving(self):
        for name in ("kitty", "kitty_native"):
            case = self.cases[name]
            commands = kitty_images(self.output(name))
            first = commands[0][0]
            self.assertEqual(first["a"], "T")
            self.assertEqual(first["i"], "4242")
            self.assertEqual(first["C"], "1")  # the cursor stays, nothing scrolls
            self.assertEqual(commands[-1][0].get("m"), "0")
            width, height, expected = canvas(case, self.dir)
            self.assertEqual((int(first["s"]), int(first["v"])), (width, height))
            self.assertEqual((int(first["c"]), int(first["r"])), (case["place"]["columns"], case["place"]["rows"]))
            # Each piece is base64 of its own, padded.
            payload = b"".join(base64.b64decode(p) for _, p in commands)
            self.assertEqual(first["f"], "32")
            got = bytes(nearest(payload[i:i + 3]) for i in range(0, len(payload), 4))
            self.assertEqual(len(got), len(expected), name)
            self.assertEqual(sum(a != b for a, b in zip(got, expected)), 0, name)
            self.check_image_texts(name, set(got))
            # The image lies over the text: clear exactly where characters
            # stand, so that they show through.
            p = case["place"]
            screen = self.characters(case)
            clear = set()
            for r in range(p["rows"]):
                for c in range(p["columns"]):
                    if screen.buffer[p["row"] + r][p["column"] + c].data != " ":
                        clear.add((r, c))
            if name == "kitty":
                self.assertTrue(clear, name)
            alpha = payload[3::4]
            wrong = [(x, y) for y in range(height) for x in range(width)
                     if (alpha[y * width + x] > 200) == ((y // p["cellHeight"], x // p["cellWidth"]) in clear)]
            self.assertEqual(wrong[:5], [], name)
        leave = kitty_images(read(os.path.join(self.dir, "kitty.leave")))
        self.assertEqual(len(leave), 1)
        self.assertEqual((leave[0][0]["a"], leave[0][0]["d"], leave[0][0]["i"]), ("d", "I", "4242"))
        for name in ("symbols25", "sixel_native"):
            self.assertEqual(read(os.path.join(self.dir, name + ".leave")), b"")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
