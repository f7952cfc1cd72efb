#!/usr/bin/env python3
"""The terminal backend in tmux, through a small driver program that logs
every key, shift flag change and mouse change it gets.

usage: test_terminal.py TERMINAL_DRIVER
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from tmux_harness import read_text, TerminalTestCase, main, sgr_mouse


class Terminal(TerminalTestCase):
    def run_driver(self, width=80, height=25, env=None, job_control=False):
        d = tempfile.mkdtemp(prefix="brevalor-driver-log-")
        self.addCleanup(shutil.rmtree, d, True)
        log = os.path.join(d, "log")
        s = self.start([self.binary, log], width=width, height=height, env=env, job_control=job_control)
        s.log = log
        self.wait_log(s, "ready")
        return s

    def read_log(self, s):
        try:
            return read_text(s.log).split("\n")
        except FileNotFoundError:
            return []

    def wait_log(self, s, line, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if any(l.startswith(line) for l in self.read_log(s)):
                return
            time.sleep(0.05)
        self.fail("log never showed %r; log:\n%s\nscreen:\n%s" % (line, "\n".join(self.read_log(s)),
                                                                 "\n".join(s.capture())))

    def keys_after(self, s, count, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            keys = [l for l in self.read_log(s) if l.startswith("key ")]
            if len(keys) >= count:
                return keys
            time.sleep(0.05)
        self.fail("only %r" % [l for l in self.read_log(s) if l.startswith("key ")])

    def test_keys_from_tmux_become_dos_codes(self):
        s = self.run_driver()
        s.send("Up", "Left", "Home", "End", "PPage", "NPage", "IC", "DC", "F1", "F10", "F12", "C-Left", "M-Up",
               "BTab", "Enter", "Tab", "BSpace", "a", "ä", "M-v", "C-c")
        s.send("Escape")
        keys = self.keys_after(s, 22)
        self.assertEqual(keys[:22], [
            "key 0 72", "key 0 75", "key 0 71", "key 0 79", "key 0 73", "key 0 81", "key 0 82", "key 0 83",
            "key 0 59", "key 0 68", "key 0 134", "key 0 115", "key 0 152", "key 0 15", "key 13 0", "key 9 0",
            "key 8 0", "key 97 0", "key 132 0", "key 0 47", "key 3 0", "key 27 0"])
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def test_paste_is_typed_text_and_waits_for_buffer_room(self):
        s = self.run_driver()
        text = "ab\x1b[Acd\nef" + "x" * 40
        s.run("set-buffer", "-b", "p", text)
        s.run("paste-buffer", "-p", "-b", "p", "-t", "e2e")
        keys = self.keys_after(s, 46)
        typed = "".join(chr(int(k.split()[1])) for k in keys)
        self.assertEqual(typed, "ab[Acdef" + "x" * 40, "no Esc, no Enter, nothing lost")
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)

    def test_stand_in_modifiers_show_and_release(self):
        s = self.run_driver()
        s.send("F2")
        self.wait_log(s, "shift 8")
        s.wait_text("ALT")
        s.send("z")
        self.wait_log(s, "shift 0")
        s.send("F3")
        self.wait_log(s, "shift 4")
        s.send("F3")
        s.send("y")
        keys = self.keys_after(s, 1)
        self.assertEqual(keys, ["key 121 0"], "the releasing keys are swallowed, the next one is typed")
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)

    def test_mouse_press_hold_release_in_driver_units(self):
        s = self.run_driver()
        s.send_bytes(sgr_mouse(0, 5, 11))
        self.wait_log(s, "mouse 32 80 1")
        time.sleep(0.3)  # held still: nothing arrives, the button stays down
        self.assertEqual([l for l in self.read_log(s) if l.startswith("mouse")][-1], "mouse 32 80 1")
        s.send_bytes(sgr_mouse(32, 7, 12))
        self.wait_log(s, "mouse 48 88 1")
        s.send_bytes(sgr_mouse(0, 7, 12, release=True))
        self.wait_log(s, "mouse 48 88 0")
        # A click whose press and release come in one read is still seen held.
        s.send_bytes(sgr_mouse(1, 2, 2) + sgr_mouse(1, 2, 2, release=True))
        self.wait_log(s, "mouse 8 8 4")
        self.wait_log(s, "mouse 8 8 0")
        # Through tmux's own mouse handling: a client whose terminal reports a
        # right click.
        s.client_mouse(sgr_mouse(2, 80, 25), sgr_mouse(2, 80, 25, release=True))
        self.wait_log(s, "mouse 632 192 2")
        self.wait_log(s, "mouse 632 192 0")
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)

    def test_pointer_is_drawn_inverted_where_the_mouse_is(self):
        s = self.run_driver()
        # Cell (11, 3) holds "[" in 70h, black on grey; under the pointer it
        # is 07h, grey on black.
        s.send_bytes(sgr_mouse(35, 3, 11))  # a move with no button held
        s.wait_for(lambda sc: "\x1b[37m\x1b[40m[\x1b[30m\x1b[47m Knopf" in sc[10], "inverted cell under the pointer",
                   colours=True)
        s.send_bytes(sgr_mouse(35, 40, 5))
        s.wait_for(lambda sc: "\x1b[30m\x1b[47m[ Knopf" in sc[10], "the cell back once the pointer left",
                   colours=True)
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)

    def test_console_rows_stay_after_the_end(self):
        s = self.run_driver()
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)
        screen = s.capture()
        self.assertEqual(screen[0], "Treiber-Banner 1: Grüße")
        self.assertEqual(screen[1], "Treiber-Banner 2")
        self.assertEqual(screen[2], "SHELL-BACK")

    def test_resize_below_the_page_and_back(self):
        s = self.run_driver()
        s.wait_text("Terminal-Treiber")
        before = s.capture()
        s.resize(70, 20)
        s.wait_text("Bitte vergrößern Sie das Fenster")
        s.wait_text("(jetzt 70 × 20)")
        s.send("k")
        time.sleep(0.3)
        self.assertEqual([l for l in self.read_log(s) if l.startswith("key")], [], "no key while the page is hidden")
        s.resize(80, 25)
        self.assertEqual(self.keys_after(s, 1), ["key 107 0"], "the key arrives once the page is back")
        # Row 21 shows the last key, which has just arrived.
        s.wait_for(lambda sc: sc[:20] == before[:20] and sc[21:25] == before[21:25], "the page back as it was")
        s.resize(100, 31)
        s.wait_for(lambda sc: len(sc) > 7 and sc[7].startswith(" " * 12 + "Terminal-Treiber"), "page centred")
        # A click is translated by the same offset.
        s.send_bytes(sgr_mouse(0, 11, 4))
        self.wait_log(s, "mouse 0 0 1")
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)

    def test_ctrl_z_suspends_and_the_shell_resumes_it(self):
        s = self.run_driver(job_control=True)
        s.send("C-z")
        stopped = s.file("stopped")
        end = time.time() + 15
        while not os.path.exists(stopped) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(stopped), "the shell never saw the program stop")
        time.sleep(0.1)
        before = read_text(s.file("before"))
        self.assertEqual(read_text(stopped), before, "terminal modes given back while stopped")
        s.wait_for(lambda sc: s.flags()["alternate_on"] == "1", "alternate screen back after fg")
        s.wait_text("Terminal-Treiber")
        self.assertEqual(s.flags()["mouse_sgr_flag"], "1")
        s.send("x")
        self.assertEqual(self.keys_after(s, 1), ["key 120 0"])
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def check_way_out(self, action, expected_status):
        s = self.run_driver()
        action(s)
        self.assertIn(s.wait_exit(), expected_status)
        self.assertTerminalGivenBack(s)

    def test_every_way_out_gives_the_terminal_back(self):
        cases = [
            ("run-time error", lambda s: s.send("F6"), 203),
            ("uncaught exception", lambda s: s.send("F7"), 128 + signal.SIGABRT),
            ("abort", lambda s: s.send("F8"), 128 + signal.SIGABRT),
        ]
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGSEGV, signal.SIGABRT):
            # A sanitizer build reports a segmentation fault itself and exits 1.
            status = (128 + sig, 1) if sig == signal.SIGSEGV else (128 + sig,)
            cases.append((sig.name, lambda s, sig=sig: os.kill(s.program_pid(), sig), status))
        for name, action, status in cases:
            with self.subTest(name):
                self.check_way_out(action, status if isinstance(status, tuple) else (status,))

    def test_without_a_terminal_it_says_wrong_video_mode(self):
        out = subprocess.run([self.binary, "/dev/null"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stdout, "Wrong video mode\n")
        self.assertNotIn("\x1b", out.stdout)

    def test_eight_colour_console_type_outside_a_console(self):
        s = self.run_driver(env={"TERM": "linux"})
        self.wait_log(s, "ready mode 3")
        screen = "\n".join(s.capture(colours=True))
        self.assertRegex(screen, r"\x1b\[4[0-7]m", "colours")
        self.assertNotRegex(screen, r"\x1b\[(9[0-7]|10[0-7])m", "only the eight colours")
        s.send("Up")
        self.assertEqual(self.keys_after(s, 1), ["key 0 72"])
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTerminalGivenBack(s)

    def test_monochrome_terminal_gets_mode_7(self):
        s = self.run_driver(env={"NO_COLOR": "1"})
        self.wait_log(s, "ready mode 7")
        screen = s.capture(colours=True)
        self.assertNotRegex("\n".join(screen), r"\x1b\[[0-9;]*(3[0-7]|4[0-7]|9[0-7]|10[0-7])[;m]",
                            "no colours on a monochrome terminal")
        s.send("F5")
        self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    main(Terminal)
