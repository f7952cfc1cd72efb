#!/usr/bin/env python3
"""The interactive program's main menu in tmux at 80 x 25.

usage: test_menu.py BREVALOR
"""
import os
import signal
import subprocess
import time

from tmux_harness import TerminalTestCase, cells, main, sgr_mouse

# Where the menu puts its buttons: (row, first column of the label), 1-based.
BUTTONS = {1: (11, 25), 2: (13, 25), 3: (16, 25), 4: (18, 25)}
LABELS = {1: "     Datei verschluesseln     ", 2: "     Datei entschluesseln     ",
          3: "      Info über Programm      ", 4: "           Beenden            "}
# Black on light grey, blue on white: SGR foreground and background.
NORMAL, FOCUSED = (30, 47), (34, 107)


class Menu(TerminalTestCase):
    def open_menu(self, height=25, **kwargs):
        s = self.start([self.binary], height=height, **kwargs)
        last = BUTTONS[4][0] - 1 - (25 - height)  # a 24-row terminal shows rows 2-25, 23 rows 3-25
        s.wait_for(lambda sc: len(sc) > last and LABELS[4].strip() in sc[last], "the main menu", timeout=30)
        return s

    def colour_of(self, s, button):
        row, column = BUTTONS[button]
        line = cells(s.capture(colours=True)[row - 1])
        return line[column - 1][1:]

    def wait_focus(self, s, button):
        s.wait_for(lambda sc: cells(sc[BUTTONS[button][0] - 1])[BUTTONS[button][1] - 1][1:] == FOCUSED,
                   "focus on button %d" % button, colours=True)

    def assertBannerStays(self, s, shell_note=None):
        """The banner on the first three rows, then the shell (after its note
        on how the program ended, for a signal)."""
        screen = s.capture()
        self.assertTrue(screen[0].startswith("Brevalor") and screen[1].strip(), screen[:5])
        self.assertTrue(screen[2].startswith("E-Mail: "), screen[:5])
        rest = screen[3:5] if shell_note else screen[3:4]
        self.assertEqual(rest, ([shell_note] if shell_note else []) + ["SHELL-BACK"], "the shell goes on below the banner")

    def test_menu_texts_in_place_and_focus_on_the_first_button(self):
        s = self.open_menu()
        screen = s.capture()
        self.assertIn("Brevalor", screen[4])
        self.assertEqual(screen[6].index("Bitte wählen Sie eine Option,"), 25)
        self.assertEqual(screen[7].index("welche Sie benutzen möchten."), 25)
        for number, (row, column) in BUTTONS.items():
            self.assertEqual(screen[row - 1][column - 1:column - 1 + 30], LABELS[number], number)
        self.wait_focus(s, 1)
        for number in (2, 3, 4):
            self.assertEqual(self.colour_of(s, number), NORMAL, number)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)

    def test_tab_moves_the_focus_and_enter_chooses(self):
        s = self.open_menu()
        for button in (2, 3, 4):
            s.send("Tab")
            self.wait_focus(s, button)
        s.send("Tab")
        self.wait_focus(s, 1)  # wraps around
        s.send("Up")
        self.wait_focus(s, 4)
        s.send("Enter")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)
        self.assertBannerStays(s)

    def test_hot_key_chooses_at_once_and_other_letters_do_nothing(self):
        s = self.open_menu()
        s.send("x")
        time.sleep(0.5)
        self.assertIsNotNone(s.program_pid(), "a letter without a button ends nothing")
        self.assertIn(LABELS[4].strip(), s.capture()[17])
        s.send("b")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def test_pasted_hot_keys_choose_nothing_and_an_endless_paste_stops(self):
        s = self.open_menu()
        s.run("set-buffer", "-b", "p", "Beenden b e ")
        s.run("paste-buffer", "-p", "-b", "p", "-t", "e2e")
        s.send_bytes(b"\x1b[200~b")  # a paste whose end never comes
        time.sleep(0.5)
        self.assertIsNotNone(s.program_pid(), "pasted hot keys end nothing")
        self.assertIn(LABELS[4].strip(), s.capture()[17])
        time.sleep(1.0)  # a second without input ends the paste
        s.send("b")
        self.assertEqual(s.wait_exit(), 0)

    def test_esc_ends_with_the_terminal_as_before(self):
        s = self.open_menu()
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)
        self.assertBannerStays(s)

    def test_mouse_click_through_tmux_chooses_a_button(self):
        s = self.open_menu()
        row, column = BUTTONS[4]
        s.client_mouse(sgr_mouse(0, column + 10, row), sgr_mouse(0, column + 10, row, release=True))
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def test_mouse_released_outside_only_moves_the_focus(self):
        s = self.open_menu()
        row, column = BUTTONS[4]
        s.client_mouse(sgr_mouse(0, column + 5, row), sgr_mouse(32, column + 5, row + 3),
                       sgr_mouse(0, column + 5, row + 3, release=True))
        self.wait_focus(s, 4)
        self.assertIsNotNone(s.program_pid(), "still in the menu")
        s.send("Enter")
        self.assertEqual(s.wait_exit(), 0)

    def test_alt_and_ctrl_displays_through_their_stand_in_keys(self):
        s = self.open_menu()
        banner_row3 = s.capture()[2]
        s.send("F2")
        box = s.wait_for(lambda sc: self.binary[-29:] in sc[3] or self.binary in sc[3], "the status box")
        self.assertIn("8.0 KB", box[4])
        s.send("z")  # lets go of the stand-in Alt and is swallowed
        s.wait_for(lambda sc: sc[2] == banner_row3, "row 3 back as it was")
        s.send("F3")
        s.wait_text("ZORVANDEL 8.20")
        s.send("z")
        s.wait_for(lambda sc: "ZORVANDEL" not in sc[24], "row 25 back")
        self.assertIsNotNone(s.program_pid())
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)

    def test_resize_below_80x24_and_back(self):
        s = self.open_menu()
        time.sleep(0.3)
        before = s.capture(colours=True)
        s.resize(79, 25)
        s.wait_text("Bitte vergrößern Sie das Fenster")
        s.resize(80, 25)
        s.wait_for(lambda sc: sc[:25] == before[:25], "the menu back as it was", colours=True)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)

    def test_signals_in_the_menu_give_the_terminal_back_and_leave_the_banner(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(sig.name):
                s = self.open_menu()
                os.kill(s.program_pid(), sig)
                self.assertEqual(s.wait_exit(), 128 + sig)
                self.assertTerminalGivenBack(s)
                self.assertBannerStays(s, {signal.SIGTERM: "Terminated", signal.SIGHUP: "Hangup",
                                           signal.SIGINT: ""}[sig])

    def test_80x24_shows_rows_2_to_25_with_the_mouse_mapped_alike(self):
        s = self.open_menu(height=24)
        screen = s.capture()
        self.assertTrue(screen[1].startswith("E-Mail: "), "banner line 2 and 3 on the first two rows: %r" % screen[:3])
        self.assertIn("Brevalor", screen[3])
        for number, (row, column) in BUTTONS.items():
            self.assertEqual(screen[row - 2][column - 1:column - 1 + 30], LABELS[number], number)
        s.send("F3")
        s.wait_for(lambda sc: "ZORVANDEL 8.20" in sc[23], "the version line on the last row")
        s.send("z")
        s.wait_for(lambda sc: "ZORVANDEL" not in sc[23], "row 25 back")
        row, column = BUTTONS[4]
        s.client_mouse(sgr_mouse(0, column + 10, row - 1), sgr_mouse(0, column + 10, row - 1, release=True))
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)
        self.assertBannerStays(s)

    def test_80x23_under_the_status_line_shows_rows_3_to_25(self):
        # An 80 x 24 terminal with tmux's status line: 23 rows for the program.
        s = self.open_menu(height=23, status=True)
        screen = s.capture()
        self.assertEqual(s.run("display", "-p", "-t", "e2e", "#{pane_height}").stdout.strip(), "23")
        self.assertTrue(screen[0].startswith("E-Mail: "), "banner line 3 on the first row: %r" % screen[:2])
        self.assertIn("Brevalor", screen[2])
        for number, (row, column) in BUTTONS.items():
            self.assertEqual(screen[row - 3][column - 1:column - 1 + 30], LABELS[number], number)
        self.assertNotIn("vergrößern", "".join(screen))
        s.send("F3")
        s.wait_for(lambda sc: "ZORVANDEL 8.20" in sc[22], "the version line on the last row")
        s.send("z")
        s.wait_for(lambda sc: "ZORVANDEL" not in sc[22], "row 25 back")
        s.send("F2")
        box = s.wait_for(lambda sc: "8.0 KB" in sc[2], "the status box on rows 3-6, the terminal's 1-4")
        self.assertIn(self.binary[-20:], box[1], box[:4])
        s.send("z")
        s.wait_for(lambda sc: sc[0].startswith("E-Mail: "), "the banner back")
        # A click on "Info über Programm" through a client whose status line
        # takes the terminal's last row: the information screen opens.
        row, column = BUTTONS[3]
        s.client_mouse(sgr_mouse(0, column + 10, row - 2), sgr_mouse(0, column + 10, row - 2, release=True))
        s.wait_for(lambda sc: "Info über Brevalor" in sc[1], "the information screen's title on row 4")
        time.sleep(0.3)
        s.send("Escape")
        s.wait_for(lambda sc: LABELS[4].strip() in sc[BUTTONS[4][0] - 3], "the menu back")
        time.sleep(0.2)  # the choice loop empties the keyboard buffer when it starts
        row, column = BUTTONS[4]
        s.client_mouse(sgr_mouse(0, column + 10, row - 2), sgr_mouse(0, column + 10, row - 2, release=True))
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def test_80x22_shows_the_notice(self):
        s = self.open_menu(height=23, status=True)
        s.resize(80, 22)
        s.wait_text("Bitte vergrößern Sie das Fenster")
        s.resize(80, 23)
        s.wait_for(lambda sc: LABELS[4].strip() in sc[BUTTONS[4][0] - 3], "the menu back")
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)

    def test_without_a_terminal_it_says_wrong_video_mode(self):
        out = subprocess.run([self.binary], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual((out.returncode, out.stdout), (0, "Wrong video mode\n"))


if __name__ == "__main__":
    main(Menu)
