"""A program in a real terminal: tmux at 80 x 25 on a private socket.

The program runs inside a small shell wrapper that records `stty -a` before
and after it and its exit status, so that a test can check that the
terminal was given back as it was.  All waits poll with a timeout.
"""
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

TERM = "tmux-256color"


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Timeout(AssertionError):
    pass


class Session:
    count = 0

    def __init__(self, argv, name, width=80, height=25, env=None, job_control=False, cwd=None, status=False,
                 escape_time=0):
        """status: tmux's status line on, which takes the window's last row
        from the program; escape_time: how long tmux waits after an Esc
        typed into a client (milliseconds) before it sends it alone."""
        self.dir = tempfile.mkdtemp(prefix="brevalor-e2e-")
        self.width, self.height = width, height
        self.status = status
        Session.count += 1
        self.socket = "brevalor-e2e-%d-%d-%s" % (os.getpid(), Session.count, name)
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal %s\nset -g status %s\nset -sg escape-time %d\n"
                    "set -g remain-on-exit off\n" % (TERM, "on" if status else "off", escape_time))
        self.tmux = ["tmux", "-L", self.socket, "-f", conf]
        extra = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        d = shlex.quote(self.dir)
        command = ("env " + extra + " " if extra else "") + " ".join(shlex.quote(a) for a in argv)
        if job_control:
            # A shell with job control, as a user's: the program gets its own
            # process group, so that a suspend really stops it; the shell
            # notes the stop, waits a moment and puts it back in front.
            shell = "bash"
            run = ("set -m; %s; st=$?; while [ $st -eq 148 ]; do stty -a > %s/stopped; sleep 1; fg; st=$?; done"
                   % (command, d))
        else:
            shell = "sh"
            run = "%s; st=$?" % command
        script = ("stty -a > %s/before; %s; echo $st > %s/status; stty -a > %s/after; "
                  "printf 'SHELL-BACK\\n'; exec sleep 600" % (d, run, d, d))
        env_vars = dict(os.environ)
        env_vars.pop("TMUX", None)
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(width), "-y", str(height), "-s", "e2e"]
                       + (["-c", cwd] if cwd else []) + [shell, "-c", script], check=True, env=env_vars)

    # ---- tmux --------------------------------------------------------
    def run(self, *args, check=True):
        return subprocess.run(self.tmux + list(args), check=check, capture_output=True, text=True)

    def send(self, *keys):
        self.run("send-keys", "-t", "e2e", *keys)

    def send_bytes(self, data):
        self.run("send-keys", "-t", "e2e", "-H", *("%02x" % b for b in data))

    def capture(self, colours=False):
        args = ["capture-pane", "-p", "-t", "e2e"] + (["-e"] if colours else [])
        return self.run(*args).stdout.split("\n")

    def flags(self):
        names = ["alternate_on", "mouse_any_flag", "mouse_button_flag", "mouse_sgr_flag", "mouse_all_flag",
                 "cursor_flag", "wrap_flag"]
        out = self.run("display", "-p", "-t", "e2e", " ".join("#{%s}" % n for n in names)).stdout.split()
        return dict(zip(names, out))

    def resize(self, width, height):
        self.run("resize-window", "-t", "e2e", "-x", str(width), "-y", str(height))

    def program_pid(self):
        """The program: the child of the pane's shell (from /proc, so that no
        process tools are needed)."""
        shell = int(self.run("display", "-p", "-t", "e2e", "#{pane_pid}").stdout.strip())
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = read_text("/proc/%s/stat" % entry)
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) == shell:
                return int(entry)
        return None

    # ---- waiting -----------------------------------------------------
    def wait_for(self, predicate, what, timeout=15.0, colours=False):
        end = time.time() + timeout
        screen = []
        while time.time() < end:
            screen = self.capture(colours)
            if predicate(screen):
                return screen
            time.sleep(0.05)
        raise Timeout("timed out waiting for %s; screen:\n%s" % (what, "\n".join(screen)))

    def wait_text(self, text, timeout=15.0):
        return self.wait_for(lambda s: any(text in line for line in s), repr(text), timeout)

    def wait_exit(self, timeout=15.0):
        path = os.path.join(self.dir, "status")
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(path) and os.path.exists(os.path.join(self.dir, "after")):
                self.wait_text("SHELL-BACK", timeout=5)
                return int(read_text(path).strip())
            time.sleep(0.05)
        raise Timeout("program did not end; screen:\n%s" % "\n".join(self.capture()))

    def stty_before_after(self):
        return (read_text(os.path.join(self.dir, "before")), read_text(os.path.join(self.dir, "after")))

    def file(self, name):
        return os.path.join(self.dir, name)

    # ---- a tmux client of our own, for tmux's own mouse reporting --------
    def client_mouse(self, *sequences, pause=0.3):
        """Attaches a client on a pseudo terminal and types the terminal's
        mouse reports into it; tmux translates them for the program."""
        self.client_input(*sequences, pause=pause, mouse=True)

    def client_input(self, *items, pause=0.3, mouse=False):
        """Attaches a client on a pseudo terminal and types into it as a
        terminal would: each bytes item is written and followed by `pause`
        seconds; a number waits that many seconds instead.  tmux reads it
        as from a user's terminal (escape-time, mouse reports)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.environ.pop("TMUX", None)
            os.execvp("tmux", self.tmux + ["attach", "-t", "e2e"])
        try:
            # The session's size, so that attaching does not resize the
            # window; with the status line one row more, for it.
            rows = self.height + (1 if self.status else 0)
            fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, self.width, 0, 0))
            if mouse:
                seen = self._drain(fd, until=b"\x1b[?1006h", timeout=5)
                if b"\x1b[?1000h" not in seen and b"\x1b[?1002h" not in seen and b"\x1b[?1003h" not in seen:
                    raise AssertionError("tmux did not turn mouse reporting on in its client")
            else:
                self._drain(fd, timeout=1)  # attached and drawn
            for item in items:
                if isinstance(item, (int, float)):
                    self._drain(fd, timeout=item)
                    continue
                os.write(fd, item)
                self._drain(fd, timeout=pause)
            os.write(fd, b"\x02d")  # detach
            self._drain(fd, timeout=1)
        finally:
            os.close(fd)
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)

    @staticmethod
    def _drain(fd, until=None, timeout=1.0):
        end = time.time() + timeout
        data = b""
        while time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
                if until and until in data:
                    break
        return data

    def close(self):
        self.run("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def sgr_mouse(button, column, row, release=False):
    """The SGR report of a button press or release at a 1-based cell."""
    return ("\x1b[<%d;%d;%d%s" % (button, column, row, "m" if release else "M")).encode()


class TerminalTestCase(unittest.TestCase):
    """Each test gets its session; failures keep the last screen visible."""
    binary = None

    def start(self, argv, name=None, **kwargs):
        session = Session(argv, name or self.id().split(".")[-1], **kwargs)
        self.addCleanup(session.close)
        return session

    def assertTerminalGivenBack(self, session):
        before, after = session.stty_before_after()
        self.assertEqual(before, after, "stty -a differs after the program")
        for word in ("icanon", "echo", "icrnl", "opost", "isig"):
            self.assertRegex(after, r"(^|\s)%s(;|\s|$)" % word, "%s is off after the program" % word)
        flags = session.flags()
        self.assertEqual(flags["alternate_on"], "0", flags)
        self.assertEqual(flags["mouse_any_flag"], "0", flags)
        self.assertEqual(flags["mouse_button_flag"], "0", flags)
        self.assertEqual(flags["mouse_sgr_flag"], "0", flags)
        self.assertEqual(flags["mouse_all_flag"], "0", flags)
        self.assertEqual(flags["cursor_flag"], "1", flags)
        self.assertEqual(flags["wrap_flag"], "1", flags)


def main(test_class):
    import sys
    if len(sys.argv) < 2:
        print("usage: %s BINARY [unittest args]" % sys.argv[0])
        sys.exit(2)
    if shutil.which("tmux") is None:
        print("tmux is missing")
        sys.exit(1)
    test_class.binary = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


def cells(line):
    """A line of `capture-pane -e` as (character, foreground, background)
    per cell, colours as SGR numbers (39/49 for the default)."""
    out, fg, bg, i = [], 39, 49, 0
    while i < len(line):
        if line[i] == "\x1b" and line[i + 1:i + 2] == "[":
            j = line.index("m", i)
            codes = [int(c) if c else 0 for c in line[i + 2:j].split(";")]
            k = 0
            while k < len(codes):
                c = codes[k]
                if c == 0:
                    fg, bg = 39, 49
                elif 30 <= c <= 37 or 90 <= c <= 97 or c == 39:
                    fg = c
                elif 40 <= c <= 47 or 100 <= c <= 107 or c == 49:
                    bg = c
                elif c in (38, 48):  # extended colours: keep them whole
                    n = 3 if k + 1 < len(codes) and codes[k + 1] == 5 else 5
                    value = tuple(codes[k:k + n])
                    if c == 38:
                        fg = value
                    else:
                        bg = value
                    k += n - 1
                k += 1
            i = j + 1
            continue
        out.append((line[i], fg, bg))
        i += 1
    return out
