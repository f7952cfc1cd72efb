#!/usr/bin/env python3
"""Feeds the renderer's output into an independent terminal emulator (pyte)
and compares what it shows with the text page, cell by cell: character,
colours, intensity, blink, underline and reverse.

usage: check_render.py RENDER_DUMP
"""
import json
import os
import subprocess
import sys
import tempfile

import pyte

# pyte 0.8 folds bright colours (SGR 90-97, 100-107) into "bold" and drops
# blink; this screen keeps both apart so that they can be checked.  Blink is
# recorded in the otherwise unused italics field.
class PcScreen(pyte.Screen):
    def select_graphic_rendition(self, *attrs):
        rest, fg, bg, blink = [], None, None, None
        i = 0
        while i < len(attrs):
            a = attrs[i]
            if a in (38, 48):  # 38;5;n or 38;2;r;g;b go to pyte whole
                n = 3 if i + 1 < len(attrs) and attrs[i + 1] == 5 else 5
                rest.extend(attrs[i:i + n])
                i += n
                continue
            if 90 <= a <= 97:
                fg = "bright" + pyte.graphics.FG_ANSI[a - 60]
            elif 100 <= a <= 107:
                bg = "bright" + pyte.graphics.BG_ANSI[a - 60]
            elif a == 5:
                blink = True
            elif a == 25:
                blink = False
            else:
                rest.append(a)
            i += 1
        super().select_graphic_rendition(*rest)
        replace = {}
        if fg:
            replace["fg"] = fg
        if bg:
            replace["bg"] = bg
        if blink is not None:
            replace["italics"] = blink
        if replace:
            self.cursor.attrs = self.cursor.attrs._replace(**replace)


# BIOS colour numbers and the names an ANSI terminal gives them.
BIOS_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]
VGA = ["000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
       "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"]


def colour_name(n, mode):
    if mode == "direct":
        return VGA[n]
    return ("bright" if n >= 8 else "") + BIOS_NAMES[n & 7]


# Where the terminal does not draw Symbols for Legacy Computing itself,
# the thin frame's corners go out as the side's one-eighth block; any other
# symbol of that block as the code page's own character.
LEGACY_FALLBACK = {"\U0001FB7D": "\u258F", "\U0001FB7C": "\u258F", "\U0001FB7E": "\u2595", "\U0001FB7F": "\u2595"}


def legacy(text):
    return len(text) == 1 and 0x1FB00 <= ord(text) <= 0x1FBFF


def char_of(code, lookalikes, legacy_computing):
    if str(code) in lookalikes:
        text = lookalikes[str(code)]
        if legacy_computing or not legacy(text):
            return text
        if text in LEGACY_FALLBACK:
            return LEGACY_FALLBACK[text]
    if code == 0:
        return " "
    return bytes([code]).decode("cp437")


def expected_cell(code, attr, mode, blink, lookalikes, legacy_computing):
    """(data, fg, bg, bold, underscore, reverse, blink) a PC would show."""
    bright_bg = not blink
    data = char_of(code, lookalikes, legacy_computing)
    if mode == "mono":
        fg, bg = attr & 7, (attr >> 4) & 7
        if fg == 0 and bg == 0:
            return (" ", "default", "default", False, False, False, False)
        reverse = fg == 0 and bg == 7
        underline = fg == 1 and not reverse
        return (data, "default", "default", bool(attr & 8), underline, reverse, bool(attr & 0x80) and blink)
    fg = attr & 15
    bg = (attr >> 4) & (15 if bright_bg else 7)
    blinking = bool(attr & 0x80) and blink
    if mode == "eight":
        return (data, BIOS_NAMES[fg & 7], BIOS_NAMES[bg & 7], fg >= 8, False, False, blinking)
    return (data, colour_name(fg, mode), colour_name(bg, mode), False, False, False, blinking)


def shown_cell(ch):
    return (ch.data, ch.fg, ch.bg, ch.bold, ch.underscore, ch.reverse, ch.italics)


def check(dump_dir, name, failures):
    scenario = json.load(open(os.path.join(dump_dir, name)))
    steps = scenario["steps"]
    screen = PcScreen(steps[0]["columns"], steps[0]["rows"])
    stream = pyte.ByteStream(screen)
    for k, step in enumerate(steps):
        rows, cols = step["rows"], step["columns"]
        if (screen.lines, screen.columns) != (rows, cols):
            screen.resize(rows, cols)
        stream.feed(open(os.path.join(dump_dir, step["file"]), "rb").read())
        where = "%s step %d" % (name, k)
        if step["notice"]:
            text = " ".join(line.strip() for line in screen.display)
            if "Bitte vergrößern Sie das Fenster auf mindestens 80 × 23 Zeichen." not in " ".join(text.split()):
                failures.append("%s: no notice, screen shows %r" % (where, text))
            if "(jetzt %d × %d)" % (cols, rows) not in text:
                failures.append("%s: notice without the size %d × %d" % (where, cols, rows))
            continue
        # A larger terminal centres the page; one of 24 rows shows its rows 2-25,
        # one of 23 its rows 3-25.
        top = (rows - 25) // 2 if rows >= 25 else rows - 25
        left = (cols - 80) // 2
        page = step["page"]
        bad = 0
        for r in range(rows):
            for c in range(cols):
                ch = screen.buffer[r][c]
                if not scenario["legacyComputing"] and legacy(ch.data):
                    failures.append("%s: a Legacy Computing symbol at %d,%d on a terminal without them" % (where, r, c))
                    bad += 1
                if not (top <= r < top + 25 and left <= c < left + 80):
                    if ch.data != " " or ch.bg != "default":
                        failures.append("%s: outside the page at %d,%d: %r" % (where, r, c, ch))
                        bad += 1
                    continue
                pr, pc = r - top, c - left
                code, attr = page[(pr * 80 + pc) * 2], page[(pr * 80 + pc) * 2 + 1]
                if [pr, pc] == scenario["pointer"]:
                    attr = (attr & 0x77) ^ 0x77
                want = expected_cell(code, attr, scenario["colours"], scenario["blink"], scenario["lookalikes"],
                                     scenario["legacyComputing"])
                got = shown_cell(ch)
                if want != got:
                    if bad < 8:
                        failures.append("%s: cell %d,%d (code %d attr %02Xh): want %r, got %r"
                                        % (where, pr + 1, pc + 1, code, attr, want, got))
                    bad += 1
        cursor = scenario["cursor"]
        if cursor[0] >= 0:
            if screen.cursor.hidden or (screen.cursor.y, screen.cursor.x) != (top + cursor[0], left + cursor[1]):
                failures.append("%s: cursor at %d,%d hidden=%s, want %d,%d"
                                % (where, screen.cursor.y, screen.cursor.x, screen.cursor.hidden,
                                   top + cursor[0], left + cursor[1]))
        elif not screen.cursor.hidden:
            failures.append("%s: cursor shown" % where)
        if bad > 8:
            failures.append("%s: %d cells differ" % (where, bad))


def main():
    dump = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([dump, d], check=True)
        names = sorted(n for n in os.listdir(d) if n.endswith(".json"))
        if not names:
            print("render_dump wrote no scenarios")
            return 1
        failures = []
        for n in names:
            check(d, n, failures)
        for f in failures:
            print(f)
        print("%d scenarios, %d failures" % (len(names), len(failures)))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
