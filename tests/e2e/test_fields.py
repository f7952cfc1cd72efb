#!/usr/bin/env python3
"""Text fields in tmux as users have it: an Esc typed into tmux's client,
with tmux's default escape-time, followed by letters.

tmux waits escape-time (500 ms by default) after an Esc for more of a key
sequence; a letter typed within that time goes to the program together
with the Esc as one Alt key (ESC and the letter).  A text field takes it
as the Esc and the letter.

usage: test_fields.py BREVALOR
"""
import time

from tmux_harness import TerminalTestCase, main

FIELD = 45


class Fields(TerminalTestCase):
    def field(self, screen, row):
        """The text of the path field on a row (1-based), without its dots."""
        line = screen[row - 1]
        start = line.index("[", 10) + 1
        return line[start:start + FIELD].rstrip(".")

    def test_esc_then_letters_within_the_escape_time_clear_the_path_field(self):
        s = self.start([self.binary], escape_time=500)
        s.wait_for(lambda sc: len(sc) > 17 and "Beenden" in sc[17], "the main menu", timeout=30)
        time.sleep(0.2)
        s.send("v")
        s.wait_for(lambda sc: "Quelle:" in sc[12] and "]" in sc[12][60:62], "the source field")
        time.sleep(0.2)
        # Each part 0.1 s after the one before: the Esc and the next letter
        # fall within tmux's escape-time.
        s.client_input(b"brief.txt", b"\x1b", b"notes", pause=0.1)
        screen = s.wait_for(lambda sc: self.field(sc, 13) != "brief.txt", "the source field changed")
        self.assertEqual(self.field(screen, 13), "notes")
        s.send("Enter")
        screen = s.wait_for(lambda sc: "Ziel:" in sc[14] and "[" in sc[14], "the target field")
        self.assertEqual(self.field(screen, 15), "notes.bvl", "the name proposed for the source notes")
        time.sleep(0.2)
        # "ESC O" begins a key sequence of its own (tmux itself takes ESC O
        # and a, b, c, d, j to y and a few capitals as keys): Esc, then "Ofen".
        s.client_input(b"\x1b", b"Ofen/x", pause=0.1)
        screen = s.wait_for(lambda sc: self.field(sc, 15) != "notes.bvl", "the target field changed")
        self.assertEqual(self.field(screen, 15), "Ofen/x")
        s.send("Enter")
        s.wait_text("Textmodus")
        time.sleep(0.2)
        s.send("Escape")  # the mode buttons: back to the menu
        s.wait_for(lambda sc: len(sc) > 17 and "Beenden" in sc[17], "the main menu again")
        time.sleep(0.2)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)


if __name__ == "__main__":
    main(Fields)
