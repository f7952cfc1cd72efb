#!/usr/bin/env python3
"""The graphics progress screen in tmux, where it is drawn in symbols: each
pass shows its title, a figure that grows (or is erased) and the prompt,
a key goes on, and the text page comes back whole.

usage: test_graphics.py GRAPHICS_DRIVER
"""
import os
import re
import shutil
import signal
import tempfile
import time

from tmux_harness import TerminalTestCase, cells, main, read_text

TITLES = ["Crpyt operation -%d- is in progress..." % n for n in (1, 2, 3)] + \
         ["DeCrpyt operation -%d- is in progress..." % n for n in (1, 2, 3)]
PROMPT = "Please press any key..."


def figure(screen):
    """Cells of the figure: Braille patterns below the prompt."""
    return sum(1 for line in screen[3:] for ch in line if 0x2801 <= ord(ch) <= 0x28FF)


class Graphics(TerminalTestCase):
    def drive(self, size, *extra):
        """The driver on a random file of this size: (session, folder, log, source)."""
        work = tempfile.mkdtemp(prefix="brevalor-graphics-e2e-")
        self.addCleanup(shutil.rmtree, work, True)
        src, log = os.path.join(work, "src"), os.path.join(work, "log")
        with open(src, "wb") as f:
            f.write(os.urandom(size))
        return self.start([self.binary, log, src, work] + list(extra)), work, log, src

    def test_each_pass_shows_title_figure_and_prompt_then_the_text_page(self):
        s, work, log, src = self.drive(1 << 20, "decrypt")
        for n, title in enumerate(TITLES):
            counts = []
            screen = s.wait_text(title, timeout=60)
            while not any(PROMPT in line for line in screen):
                counts.append(figure(screen))
                time.sleep(0.03)
                screen = s.capture()
            final = figure(screen)
            self.assertIn(title + " ", screen[1], screen[1])
            self.assertIn("complete!", screen[1])
            self.assertEqual(screen[2].strip(), PROMPT)
            self.assertEqual(screen[10][6:12], "100.00")
            if n < 3:
                # The figure grows from nothing while encrypting (in a file
                # this large it is whole after its first 150000 records),
                # drawn in green.
                self.assertEqual(counts[0], 0, counts)
                self.assertGreater(final, 150, "\n".join(screen))
                self.assertEqual(counts, sorted(counts), "never shrinks")
                row = next(r for r in range(3, 25) if any(0x2801 <= ord(c) <= 0x28FF for c in screen[r]))
                colours = [c[1] for c in cells(s.capture(colours=True)[row]) if 0x2801 <= ord(c[0]) <= 0x28FF]
                self.assertTrue(colours and all(c == 32 for c in colours), colours)
            else:
                # Decrypting erases the whole figure.
                self.assertLessEqual(final, 2, "\n".join(screen))
            s.send("x")
            if n < 5:
                s.wait_for(lambda sc: title not in sc[1], "the next pass", timeout=30)
        s.wait_text("Textseite vor der Grafik", timeout=30)
        # The text page whole again, nothing of the pictures left.
        screen = s.capture()
        self.assertIn("Textseite vor der Grafik", screen[2])
        self.assertIn("q beendet", screen[24])
        self.assertEqual(figure(screen), 0)
        self.assertNotIn("complete!", "".join(screen))
        # Its colours in every cell (trailing blanks kept; colours carry on
        # from line to line).
        page = cells("".join(s.run("capture-pane", "-p", "-e", "-N", "-t", "e2e").stdout.split("\n")))
        self.assertEqual(len(page), 80 * 25)
        self.assertTrue(all(c[2] == 44 for c in page[:24 * 80]), page[:80])
        end = time.time() + 30
        while "text mode" not in read_text(log) and time.time() < end:
            time.sleep(0.1)
        self.assertEqual(read_text(log).split("\n")[:7],
                         ["encrypt %d 130" % n for n in (1, 2, 3)] + ["decrypt %d 130" % n for n in (1, 2, 3)] +
                         ["text page back"])
        with open(os.path.join(work, "enc.bvl"), "rb") as a, open(os.path.join(work, "text.bvl"), "rb") as b:
            self.assertEqual(a.read(), b.read(), "the same bytes as in text mode")
        with open(src, "rb") as a, open(os.path.join(work, "back"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        s.send("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def test_a_long_pass_shows_its_running_percentage(self):
        s = self.drive(48 << 20)[0]
        s.wait_text(TITLES[0], timeout=60)
        samples = []
        screen = s.capture()
        while not any(PROMPT in line for line in screen):
            samples.append(screen[10][6:12].strip())
            time.sleep(0.01)
            screen = s.capture()
        self.assertEqual(screen[10][6:12], "100.00")
        # From the first step on, every picture holds a number, and they run.
        first = next(i for i, n in enumerate(samples + ["100.00"]) if n)
        shown = samples[first:]
        self.assertTrue(all(re.fullmatch(r"\d{1,3}\.\d\d", n) for n in shown), shown)
        running = sorted({n for n in shown if n != "100.00"}, key=float)
        self.assertGreaterEqual(len(running), 3, shown)
        os.kill(s.program_pid(), signal.SIGTERM)
        s.wait_exit(timeout=30)

    def test_a_resized_terminal_gets_the_picture_again_in_its_place(self):
        s = self.drive(1000)[0]
        s.wait_text(PROMPT, timeout=60)
        s.resize(100, 31)  # the page now starts at row 3, column 10
        screen = s.wait_for(lambda sc: len(sc) > 5 and sc[5][10:].startswith(" " + PROMPT), "the prompt moved")
        self.assertTrue(screen[4][10:].startswith(" " + TITLES[0]), screen[4])
        self.assertGreater(figure(screen), 150)
        self.assertEqual(screen[2].strip(), "")
        s.resize(60, 20)  # too small: the notice instead
        s.wait_text("Bitte vergr")
        s.resize(80, 25)
        s.wait_for(lambda sc: sc[2].strip() == PROMPT and figure(sc) > 150, "the picture back")

    def test_a_signal_in_graphics_mode_gives_the_terminal_back(self):
        s = self.drive(1 << 20)[0]
        s.wait_text(TITLES[0], timeout=60)
        os.kill(s.program_pid(), signal.SIGTERM)
        s.wait_exit(timeout=30)
        self.assertTerminalGivenBack(s)
        self.assertEqual(figure(s.capture()), 0, "nothing of the picture in the shell")


if __name__ == "__main__":
    main(Graphics)
