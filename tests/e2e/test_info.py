#!/usr/bin/env python3
"""The start-up box and the information screen of the interactive program
in tmux at 80 x 25.

usage: test_info.py BREVALOR
"""
import os
import re
import time

from tmux_harness import TerminalTestCase, cells, main, sgr_mouse

# SGR colours of the 16-colour palette: (foreground, background).
WHITE_ON_LIGHT_BLUE, YELLOW_ON_LIGHT_BLUE = (97, 104), (93, 104)
BLACK_ON_LIGHT_CYAN, LIGHT_RED_ON_LIGHT_CYAN = (30, 106), (91, 106)


def menu_up(screen):
    return len(screen) > 17 and "Beenden" in screen[17]


def box_up(screen):
    return len(screen) > 8 and screen[8][33:45] == "Brevalor 1.0"


class Info(TerminalTestCase):
    def launch(self):
        return self.start([self.binary], env={"COLORTERM": ""})

    def colours(self, s, row, first, last):
        """The set of (fg, bg) pairs of the 1-based columns first..last."""
        line = cells(s.capture(colours=True)[row - 1])
        return {cell[1:] for cell in line[first - 1:last]}

    def test_startup_box_stands_about_two_and_a_half_seconds_before_the_menu(self):
        s = self.launch()
        screen = s.wait_for(box_up, "the start-up box", timeout=30)
        seen = time.time()
        self.assertFalse(menu_up(screen))
        self.assertEqual(screen[9].index("Dateiverschlüsselung mit Passwort"), 23)
        self.assertEqual(screen[11].index("Bittext - LZW-Kompression - Verschiebung"), 19)
        self.assertEqual(screen[13].index("Fragen und Anregungen bitte an:"), 24)
        self.assertIn("E-Mail: ", screen[14])
        self.assertEqual(self.colours(s, 9, 34, 45), {WHITE_ON_LIGHT_BLUE})
        self.assertEqual(self.colours(s, 14, 25, 55), {YELLOW_ON_LIGHT_BLUE})
        # The box's own blue from column 18 to 62, the screen's own beyond.
        self.assertEqual(self.colours(s, 11, 18, 62), {WHITE_ON_LIGHT_BLUE})
        self.assertNotIn(WHITE_ON_LIGHT_BLUE, self.colours(s, 11, 1, 17))
        # A key typed while it stands does not reach the menu.
        s.send("b")
        s.wait_for(lambda sc: not box_up(sc), "the box to go", timeout=15)
        stood = time.time() - seen
        self.assertGreater(stood, 1.5)
        self.assertLess(stood, 8)
        s.wait_for(menu_up, "the main menu")
        time.sleep(0.5)
        self.assertIsNotNone(s.program_pid(), "the b typed into the box has not ended the program")
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def open_info(self, s):
        s.wait_for(menu_up, "the main menu", timeout=30)
        s.send("i")
        return s.wait_for(lambda sc: "Info über Brevalor" in sc[3], "the information screen")

    def check_info_screen(self, s, screen):
        self.assertEqual(screen[5].index("Brevalor verschlüsselt Dateien in drei Gängen:"), 10)
        self.assertEqual(screen[6].index("Bittext, LZW-Kompression und Verschiebung."), 10)
        self.assertEqual(screen[7].index("Schützt vor Neugier, nicht vor Angreifern."), 10)
        self.assertEqual(screen[5][57:68], "    Ok     ")
        self.assertEqual(screen[7][57:68], " Erweitert ")
        # The two boxes, 47 columns from column 10, with their titles.
        for row in (10, 14):
            self.assertEqual(screen[row - 1][9], "┌", row)
            self.assertEqual(screen[row - 1][55], "┐", row)
        for row in (13, 19):
            self.assertEqual(screen[row - 1][9:56], "└" + "─" * 45 + "┘", row)
        self.assertEqual(screen[9][10:19], " Kontakt ")
        self.assertEqual(screen[13][10:18], " System ")
        self.assertEqual(screen[10][10:43], " Fragen und Anregungen bitte an: ")
        self.assertTrue(screen[11][10:].startswith(" E-Mail: "), screen[11])
        # The kernel's version as the DOS version, the memory figure and the
        # two zero lines, in light red.
        release = re.match(r"(\d+)\.(\d+)", os.uname().release)
        version = "%d.%d" % (int(release.group(1)), min(int(release.group(2)), 99))
        self.assertEqual(screen[14][9:23 + len(version)], "│ DOS-Version " + version)
        figure = re.fullmatch(r" *(\d+) KB", screen[15][43:53])
        self.assertIsNotNone(figure, screen[15])
        self.assertTrue(124 < int(figure.group(1)) <= 4194428, figure.group(1))
        self.assertEqual(screen[16][43:53], "      0 KB")
        self.assertEqual(screen[17][43:53], "      0 KB")
        self.assertEqual(self.colours(s, 15, 24, 23 + len(version)), {LIGHT_RED_ON_LIGHT_CYAN})
        self.assertEqual(self.colours(s, 16, 44, 53), {LIGHT_RED_ON_LIGHT_CYAN})
        self.assertEqual(self.colours(s, 17, 11, 43), {BLACK_ON_LIGHT_CYAN})

    def test_information_screen_shows_its_texts_and_closes_three_ways(self):
        ok_row, ok_column = 6, 58
        ways = {
            "Enter": lambda s: s.send("Enter"),
            "Escape": lambda s: s.send("Escape"),
            "click on Ok": lambda s: s.client_mouse(sgr_mouse(0, ok_column + 4, ok_row),
                                                    sgr_mouse(0, ok_column + 4, ok_row, release=True)),
        }
        for way, close in ways.items():
            with self.subTest(way):
                s = self.launch()
                self.open_info(s)
                time.sleep(0.3)  # the zoom and the figures are done
                self.check_info_screen(s, s.capture())
                close(s)
                s.wait_for(lambda sc: "Info über Brevalor" not in sc[3] and menu_up(sc), "the menu back")
                self.assertIsNotNone(s.program_pid(), "back in the menu")
                s.send("Escape")
                self.assertEqual(s.wait_exit(), 0)
                self.assertTerminalGivenBack(s)


if __name__ == "__main__":
    main(Info)
