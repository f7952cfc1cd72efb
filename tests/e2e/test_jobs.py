#!/usr/bin/env python3
"""Encrypting and decrypting real files through the dialogs, in tmux.

usage: test_jobs.py BREVALOR
"""
import os
import shutil
import signal
import tempfile
import time

from tmux_harness import TerminalTestCase, Timeout, main

SOURCE_FIELD = "[" + "." * 45 + "]"
PASSWORD_FIELD = "[" + "." * 16 + "]"
LETTER = ("Liebe Anna,\nanbei die Zahlen für das dritte Quartal.\n" * 40).encode("utf-8")


class Jobs(TerminalTestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="brevalor-jobs-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def path(self, name):
        return os.path.join(self.work, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def leftovers(self, expected):
        return sorted(set(os.listdir(self.work)) - set(expected))

    def open_menu(self, argv=None):
        s = self.start(argv or [self.binary], cwd=self.work)
        self.wait_menu(s)
        return s

    @staticmethod
    def wait_menu(s):
        s.wait_for(lambda sc: len(sc) > 17 and "Beenden" in sc[17] and "Datei verschluesseln" in sc[10],
                   "the main menu", timeout=30)
        time.sleep(0.2)  # the choice loop empties the keyboard buffer when it starts

    @staticmethod
    def row(s, number):
        return s.capture()[number - 1]

    def press_until_gone(self, s, key, text, timeout=15):
        """Presses key until text has left the screen: a dialog's choice loop
        drops keys typed before it started."""
        end = time.time() + timeout
        while time.time() < end:
            if not any(text in line for line in s.capture()):
                return
            s.send(key)
            time.sleep(0.3)
        raise Timeout("%r stayed on screen" % text)

    def settings(self, s, menu_key, source=None, target=None, mode="t"):
        """Fills in the settings dialog; source/target None keep what the
        field starts with.  Returns (source field, target field) as they
        started."""
        s.send(menu_key)
        screen = s.wait_for(lambda sc: "Quelle:" in sc[12] and "[" in sc[12] and "]" in sc[12][60:62],
                            "the source field")
        time.sleep(0.2)
        source_shown = screen[12][16:61].rstrip(".")
        if source is not None:
            s.send("Escape")
            time.sleep(0.15)  # else Esc and the next letter read as Alt+letter
            s.send("-l", source)
        s.send("Enter")
        screen = s.wait_for(lambda sc: "Ziel:" in sc[14] and "[" in sc[14], "the target field")
        time.sleep(0.2)
        target_shown = screen[14][16:61].rstrip(".")
        if target is not None:
            s.send("Escape")
            time.sleep(0.15)
            s.send("-l", target)
        s.send("Enter")
        s.wait_text("Textmodus")
        time.sleep(0.2)
        s.send(mode)
        return source_shown, target_shown

    def password(self, s, word):
        s.wait_text("Eingabe Paßwort: " + PASSWORD_FIELD)
        time.sleep(0.2)
        s.send("-l", word)
        s.send("Enter")

    def result(self, s):
        screen = s.wait_text("Brevalor abgeschlossen.", timeout=60)
        line = next(line for line in screen if "Dauer: " in line)
        duration = line[line.index("Dauer: "):].split("  ")[0]
        self.press_until_gone(s, "Enter", "Brevalor abgeschlossen.")
        return duration

    def error(self, s, message):
        s.wait_text(message, timeout=60)
        self.press_until_gone(s, "Enter", message)

    def test_encrypt_decrypt_and_a_wrong_password_in_text_mode(self):
        self.put("brief.txt", LETTER)
        s = self.open_menu()
        shown = self.settings(s, "v", source="brief.txt")
        self.assertEqual(shown, ("", "brief.tx!"))
        self.password(s, "Geheim7")
        self.assertRegex(self.result(s), r"^Dauer: 00:\d\d$")
        self.wait_menu(s)
        encrypted = self.get("brief.tx!")
        self.assertNotEqual(encrypted, LETTER)

        # A wrong password on the default proposal, the original itself.
        shown = self.settings(s, "e", source="brief.tx!")
        self.assertEqual(shown, ("brief.txt", "brief.txt"))
        self.password(s, "Falsch")
        self.error(s, "Das Passwort ist möglicherweise nicht korrekt!")
        self.wait_menu(s)
        self.assertFalse(any("Erfolgreich" in line for line in s.capture()))
        self.assertEqual(self.get("brief.txt"), LETTER)

        # The next job starts with the same source path.
        shown = self.settings(s, "e", target="zurueck.txt")
        self.assertEqual(shown, ("brief.tx!", "brief.txt"))
        self.password(s, "Geheim7")
        self.result(s)
        self.wait_menu(s)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)
        self.assertEqual(self.get("zurueck.txt"), LETTER)
        self.assertEqual(self.get("brief.txt"), LETTER)
        self.assertEqual(self.leftovers(["brief.txt", "brief.tx!", "zurueck.txt"]), [])

    def test_encrypt_and_decrypt_in_graphics_mode(self):
        # In tmux the screen is drawn in Braille patterns, its texts as characters.
        self.put("brief.txt", LETTER)
        s = self.open_menu()
        self.settings(s, "v", source="brief.txt", mode="g")
        self.password(s, "Geheim7")
        for direction in ("Crpyt", "DeCrpyt"):
            for n in (1, 2, 3):
                screen = s.wait_text("Please press any key...", timeout=60)
                self.assertIn("%s operation -%d- is in progress..." % (direction, n), screen[1])
                self.assertIn("complete!", screen[1])
                self.assertEqual(screen[10][6:12], "100.00")
                figure = sum(1 for line in screen[3:] for ch in line if 0x2801 <= ord(ch) <= 0x28FF)
                if direction == "Crpyt":
                    self.assertGreater(figure, 100, "\n".join(screen))
                    drawn = figure
                else:
                    # Erased but for a few of the full figure's first points,
                    # which the erasing, from another point, misses.
                    self.assertLess(figure, drawn // 5, "\n".join(screen))
                self.press_until_gone(s, "x", "%s operation -%d-" % (direction, n), timeout=30)
            # Back to the text screen, whole: the result dialog over the page.
            self.result(s)
            self.wait_menu(s)
            screen = s.capture()
            self.assertFalse(any(0x2801 <= ord(ch) <= 0x28FF for line in screen for ch in line), "\n".join(screen))
            if direction == "Crpyt":
                self.settings(s, "e", source="brief.tx!", target="zurueck.txt", mode="g")
                self.password(s, "Geheim7")
        self.assertEqual(self.get("zurueck.txt"), LETTER)
        graphics = self.get("brief.tx!")
        # The same bytes as in text mode.
        self.settings(s, "v", source="brief.txt", target="text.bvl")
        self.password(s, "Geheim7")
        self.result(s)
        self.wait_menu(s)
        self.assertEqual(self.get("text.bvl"), graphics)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)
        self.assertEqual(self.leftovers(["brief.txt", "brief.tx!", "zurueck.txt", "text.bvl"]), [])

    def test_a_missing_source(self):
        s = self.open_menu()
        self.settings(s, "v", source="fehlt.txt")
        self.password(s, "abc")
        self.error(s, "Datei nicht gefunden!")
        self.wait_menu(s)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.leftovers([]), [])

    def test_a_write_error_mid_pass_ends_in_the_run_time_dialog(self):
        # 64 KiB may be written; the bit-text of 20 KiB needs 160 KiB.
        self.put("brief.txt", os.urandom(20 * 1024))
        self.put("brief.tx!", b"das alte Ergebnis")
        s = self.open_menu(["sh", "-c", 'ulimit -f 64; exec "$0"', self.binary])
        self.settings(s, "v", source="brief.txt")
        self.password(s, "abc")
        screen = s.wait_text("The Zorvandel says:", timeout=60)
        self.assertTrue(any("Error Code: 101" in line for line in screen), "\n".join(screen))
        self.assertTrue(any("Schreibfehler auf Diskette/Platte!" in line for line in screen), "\n".join(screen))
        # Nothing waits on disk while the dialog waits for the user.
        self.assertEqual(self.leftovers(["brief.txt", "brief.tx!"]), [])
        self.press_until_gone(s, "Enter", "The Zorvandel says:")
        self.assertEqual(s.wait_exit(), 101)
        self.assertTerminalGivenBack(s)
        self.assertEqual(self.get("brief.tx!"), b"das alte Ergebnis")
        self.assertEqual(self.leftovers(["brief.txt", "brief.tx!"]), [])

    def test_a_signal_in_the_middle_of_a_pass_leaves_no_file(self):
        self.put("gross.bin", os.urandom(24 << 20))
        # Any signal whose default ends the program, real-time ones too.
        for name, sig in (("SIGTERM", signal.SIGTERM), ("SIGUSR1", signal.SIGUSR1), ("SIGIO", signal.SIGIO),
                          ("SIGRTMIN+2", signal.SIGRTMIN + 2)):
            with self.subTest(signal=name):
                s = self.open_menu()
                self.settings(s, "v", source="gross.bin")
                self.password(s, "abc")
                s.wait_text("Crypt operation -", timeout=30)
                time.sleep(0.5)
                os.kill(s.program_pid(), sig)
                self.assertEqual(s.wait_exit(timeout=60), 128 + sig)
                self.assertTerminalGivenBack(s)
                self.assertEqual(self.leftovers(["gross.bin"]), [])

    def test_a_wrong_password_that_passes_the_first_code(self):
        # "geheim" is "geheim3" less "3" (51): every byte of the code stream
        # comes out one lower, and the first code of a text that starts with
        # a byte of 80h or more, "1" (31h 00h), becomes "0" (30h FFh).
        letter = "\ufeff".encode("utf-8") + LETTER
        self.put("brief.txt", letter)
        s = self.open_menu()
        self.settings(s, "v", source="brief.txt")
        self.password(s, "geheim3")
        self.result(s)
        self.wait_menu(s)
        # Decrypting onto the default proposal, the original itself.
        self.settings(s, "e", source="brief.tx!")
        self.password(s, "geheim")
        self.error(s, "Das Passwort ist möglicherweise nicht korrekt!")
        self.wait_menu(s)
        self.assertFalse(any("Erfolgreich" in line for line in s.capture()))
        self.assertEqual(self.get("brief.txt"), letter)
        self.assertEqual(self.leftovers(["brief.txt", "brief.tx!"]), [])
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)

    def test_two_instances_in_one_folder(self):
        self.put("brief.txt", LETTER)
        first = self.open_menu()
        self.settings(first, "v", source="brief.txt")
        first.wait_text("Eingabe Paßwort: " + PASSWORD_FIELD)  # the first job owns BvLo_Tmp.Tmp from here on
        second = self.open_menu()
        self.settings(second, "v", source="brief.txt", target="zweit.bvl")
        self.error(second, "BvLo_Tmp.Tmp gehört einem anderen Brevalor-Lauf!")
        self.wait_menu(second)
        self.assertEqual(self.leftovers(["brief.txt", "BvLo_Tmp.Tmp"]), [])
        self.password(first, "Geheim7")
        self.result(first)
        self.wait_menu(first)
        # The first job's result is whole, and the second program now runs.
        self.settings(second, "e", source="brief.tx!", target="zurueck.txt")
        self.password(second, "Geheim7")
        self.result(second)
        self.wait_menu(second)
        self.assertEqual(self.get("zurueck.txt"), LETTER)
        for s in (first, second):
            s.send("Escape")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.leftovers(["brief.txt", "brief.tx!", "zurueck.txt"]), [])

    def test_sigkill_in_the_middle_of_a_pass_then_another_job(self):
        self.put("gross.bin", os.urandom(24 << 20))
        s = self.open_menu()
        self.settings(s, "v", source="gross.bin")
        self.password(s, "abc")
        s.wait_text("Crypt operation -2- is in progress...", timeout=120)
        time.sleep(0.3)
        os.kill(s.program_pid(), signal.SIGKILL)
        self.assertEqual(s.wait_exit(timeout=60), 128 + signal.SIGKILL)
        # The private result had no name; only the intermediate file is left.
        self.assertEqual(self.leftovers(["gross.bin"]), ["BvLo_Tmp.Tmp"])
        self.put("klein.txt", LETTER)
        s = self.open_menu()
        self.settings(s, "v", source="klein.txt")
        self.password(s, "abc")
        self.result(s)
        self.wait_menu(s)
        self.assertEqual(self.leftovers(["gross.bin", "klein.txt", "klein.tx!"]), [])
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)

    def test_errors_of_the_first_pass_come_after_its_window(self):
        s = self.open_menu()
        # A missing source whose target lies in a missing directory: the
        # source is opened first.
        self.settings(s, "v", source="fehlt.txt", target="weg/fehlt.bvl")
        self.password(s, "abc")
        s.wait_text("Crypt operation -1- is in progress...")
        self.error(s, "Datei nicht gefunden!")
        self.wait_menu(s)
        self.put("brief.txt", LETTER)
        self.settings(s, "v", source="brief.txt", target="weg/brief.bvl")
        self.password(s, "abc")
        s.wait_text("Crypt operation -1- is in progress...")
        self.error(s, "Pfad nicht gefunden!")
        self.wait_menu(s)
        s.send("Escape")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.leftovers(["brief.txt"]), [])


if __name__ == "__main__":
    main(Jobs)
