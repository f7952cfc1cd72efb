#!/usr/bin/env python3
"""The kitty keyboard protocol, with this script as the terminal: it answers
the program's start-up queries as a terminal that speaks the protocol (or
one that does not), sends press and release events of the modifier keys and
watches what the program writes back.

usage: test_kitty.py TERMINAL_DRIVER
"""
import fcntl
import os
import pty
import select
import signal
import shutil
import struct
import sys
import tempfile
import termios
import time
import unittest

from tmux_harness import read_text

# The keyboard query, then (outside tmux) the kitty graphics query, and the
# device attributes query last.
KEYBOARD_QUERY = b"\x1b[?u"
QUERY = b"\x1b[c"
PUSH = b"\x1b[>27u"
POP = b"\x1b[<u"
LEAVE = b"\x1b[?1049l"


class FakeTerminal:
    def __init__(self, binary, log):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-kitty"
            os.execv(binary, [binary, log])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = b""

    def read(self, until=None, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if until is not None and until in self.output:
                return True
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return until is None
                if not chunk:
                    return until is None
                self.output += chunk
        return until is None or until in self.output

    def type(self, data):
        os.write(self.fd, data)

    def wait(self, timeout=15.0):
        end = time.time() + timeout
        while time.time() < end:
            self.read(timeout=0.1)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.read(timeout=0.2)
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
        raise AssertionError("program did not end")


class Kitty(unittest.TestCase):
    binary = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brevalor-kitty-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.log = os.path.join(self.dir, "log")

    def wait_log(self, line, timeout=10.0):
        end = time.time() + timeout
        lines = []
        while time.time() < end:
            if os.path.exists(self.log):
                lines = read_text(self.log).split("\n")
                if line in lines:
                    return
            time.sleep(0.02)
        self.fail("log never showed %r: %r" % (line, lines))

    def test_held_modifiers_come_from_their_own_press_and_release(self):
        t = FakeTerminal(self.binary, self.log)
        self.assertTrue(t.read(until=QUERY), "the program asks whether the protocol is spoken")
        self.assertIn(KEYBOARD_QUERY, t.output.split(QUERY)[0])
        t.type(b"\x1b[?0u\x1b[?62;22c")
        self.assertTrue(t.read(until=PUSH), "flags 1|2|8|16 pushed")
        self.wait_log("ready mode 3")
        steps = [
            (b"\x1b[57443;3u", "shift 8"),          # left Alt down
            (b"\x1b[57443;1:3u", "shift 0"),        # and up
            (b"\x1b[57448;5u", "shift 4"),          # right Ctrl down
            (b"\x1b[O", "shift 0"),                 # focus lost: nothing is held any more
            (b"\x1b[57441;2u", "shift 2"),          # left Shift
            (b"\x1b[97;2;65u", "key 65 0"),         # shift+a with its text
            (b"\x1b[57441;1:3u", "shift 0"),
            (b"\x1b[118;3u", "key 0 47"),           # Alt+V
            (b"\x1b[27u", "key 27 0"),              # Esc without any wait
            (b"\x1b[1;1:3A", None),                 # a release is no key
            (b"\x1b[252;;252u", "key 129 0"),       # ü from a German layout
        ]
        for data, line in steps:
            t.type(data)
            if line:
                self.wait_log(line)
        t.type(b"\x1b[15~")  # F5 ends the driver
        self.assertEqual(t.wait(), 0)
        out = t.output
        push_at, pop_at, leave_at = out.find(PUSH), out.rfind(POP), out.rfind(LEAVE)
        self.assertTrue(0 <= push_at < pop_at < leave_at, "flags popped before leaving the alternate screen")
        keys = [l for l in read_text(self.log).split("\n") if l.startswith("key")]
        self.assertNotIn("key 0 72", keys)

    def test_flags_popped_on_a_terminating_signal(self):
        t = FakeTerminal(self.binary, self.log)
        self.assertTrue(t.read(until=QUERY))
        t.type(b"\x1b[?0u\x1b[?62;22c")
        self.assertTrue(t.read(until=PUSH))
        self.wait_log("ready mode 3")
        os.kill(t.pid, signal.SIGTERM)
        self.assertEqual(t.wait(), -signal.SIGTERM)
        out = t.output
        self.assertTrue(out.find(PUSH) < out.rfind(POP) < out.rfind(LEAVE), "popped, then the screen left")

    def test_terminal_without_the_protocol_gets_no_flags(self):
        t = FakeTerminal(self.binary, self.log)
        self.assertTrue(t.read(until=QUERY))
        t.type(b"\x1b[?62;22c")
        self.wait_log("ready mode 3")
        t.type(b"\x1b[15~")
        self.assertEqual(t.wait(), 0)
        self.assertNotIn(PUSH, t.output)
        self.assertNotIn(POP, t.output)

    def test_silent_terminal_does_not_hold_up_the_end(self):
        t = FakeTerminal(self.binary, self.log)
        self.assertTrue(t.read(until=QUERY))
        self.wait_log("ready mode 3")
        start = time.time()
        t.type(b"\x1b[15~")
        self.assertEqual(t.wait(), 0)
        self.assertLess(time.time() - start, 5.0)
        self.assertNotIn(PUSH, t.output)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: %s TERMINAL_DRIVER" % sys.argv[0])
        sys.exit(2)
    Kitty.binary = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
