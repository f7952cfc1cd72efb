#!/usr/bin/env python3
"""Counts how often the interactive program wakes up while it waits at the
main menu with nothing happening, and how fast it answers a key there.

Runs the real program on a pseudo terminal of 80 x 25, waits for the menu,
then reads the kernel's count of the program's voluntary context switches
(each sleep that ends is one) over IDLE_SECONDS seconds.  Then it presses Tab and
times the answer (the focus moving), SAMPLES times.

  bench/idle_wakeups.py [BREVALOR]   IDLE_SECONDS=... SAMPLES=... to change

Without BREVALOR it builds Release into BUILD_DIR (default build-bench).
"""
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build():
    build_dir = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build-bench"))
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBREVALOR_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "brevalor", "-j%d" % os.cpu_count()], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "app", "brevalor")


def switches(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise RuntimeError("no context switch count for %d" % pid)


class Program:
    def __init__(self, binary):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.environ.pop("TMUX", None)
            os.execv(binary, [binary])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = b""

    def read(self, seconds, until=None):
        """Takes what the program writes (so that it never blocks on the
        terminal); returns once `until` has arrived or the time is up."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if until is not None and until in self.output:
                return True
            r, _, _ = select.select([self.fd], [], [], max(0.0, end - time.monotonic()))
            if r:
                try:
                    self.output += os.read(self.fd, 65536)
                except OSError:
                    return False
        return until is None or until in self.output


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else build()
    seconds = float(os.environ.get("IDLE_SECONDS", "10"))
    samples = int(os.environ.get("SAMPLES", "20"))
    p = Program(binary)
    if not p.read(30, until=b"schluesseln"):
        print("the main menu never came", file=sys.stderr)
        return 1
    p.read(2.0)  # the zoom and the first frames are over
    before = switches(p.pid)
    start = time.monotonic()
    p.read(seconds)
    woke = switches(p.pid) - before
    elapsed = time.monotonic() - start

    # Tab moves the focus: the next frame answers it.  The focused button
    # is blue on white (SGR 34 on 107 in sixteen colours).
    answers = []
    for _ in range(samples):
        p.read(0.3)
        p.output = b""
        sent = time.monotonic()
        os.write(p.fd, b"\t")
        if not p.read(5, until=b"\x1b[?2026l"):
            print("no answer to Tab", file=sys.stderr)
            return 1
        answers.append(time.monotonic() - sent)
    os.write(p.fd, b"\x1b")
    p.read(3)
    os.waitpid(p.pid, 0)
    answers.sort()
    print("idle at the main menu: %.1f wake-ups a second (%d in %.1f s)" % (woke / elapsed, woke, elapsed))
    print("answer to a key: median %.1f ms, slowest %.1f ms (%d keys)"
          % (answers[len(answers) // 2] * 1000, answers[-1] * 1000, samples))
    return 0


if __name__ == "__main__":
    sys.exit(main())
