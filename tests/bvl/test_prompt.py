"""bvl's password prompt in a real terminal with a shell's job control:
Ctrl+Z there gives the shell its echo back, and after fg nothing typed
is shown."""
import os
import re
import sys
import tempfile
import shutil
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from tmux_harness import read_text, TerminalTestCase, main  # noqa: E402


def echo_on(stty):
    return re.search(r"(^|\s)echo(\s|;|$)", stty) is not None


class Prompt(TerminalTestCase):
    def test_ctrl_z_and_fg_at_the_prompt_keep_the_password_hidden(self):
        work = tempfile.mkdtemp(prefix="brevalor-prompt-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "data"), "wb") as f:
            f.write(b"Hallo\n")
        s = self.start([self.binary, "encrypt", "data"], job_control=True, cwd=work)
        s.wait_text("Passwort:")
        tty = s.run("display", "-p", "-t", "e2e", "#{pane_tty}").stdout.strip()
        fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)

        def lflag():
            return termios.tcgetattr(fd)[3]

        self.assertFalse(lflag() & termios.ECHO, "echo on at the prompt")
        s.send("C-z")  # (the line discipline drops what was typed before it)
        stopped = s.file("stopped")
        end = time.time() + 15
        while not os.path.exists(stopped) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(stopped), "the shell never saw bvl stop")
        time.sleep(0.1)
        self.assertTrue(echo_on(read_text(stopped)), "the shell got no echo back:\n" + read_text(stopped))
        # The shell puts bvl back in front after a second: echo goes off
        # again before anything more is typed.
        end = time.time() + 15
        while time.time() < end and not (s.program_pid() and lflag() & termios.ECHO == 0
                                         and not os.path.exists(s.file("status"))):
            time.sleep(0.05)
        with open("/proc/%d/stat" % s.program_pid()) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        self.assertNotEqual(state, "T", "bvl still stopped")
        self.assertFalse(lflag() & termios.ECHO, "echo still on after fg")
        time.sleep(0.3)
        self.assertFalse(lflag() & termios.ECHO, "echo on again after fg")
        s.send("-l", "geheim")
        s.send("Enter")
        s.wait_text("Passwort wiederholen:")
        s.send("-l", "geheim")
        s.send("Enter")
        status = s.wait_exit()
        screen = "\n".join(s.capture())
        self.assertEqual(status, 0, screen)
        self.assertNotIn("heim", screen)
        self.assertTrue(os.path.exists(os.path.join(work, "data.bvl")))
        self.assertTerminalGivenBack(s)


if __name__ == "__main__":
    main(Prompt)
