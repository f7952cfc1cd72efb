#!/usr/bin/env python3
"""The programs as a user gets them: installed, packaged, with manual pages,
licence, changelog, bash completion, --help and --version.

usage: test_install.py BUILD_DIR VERSION BREVALOR BVL TESTCASE
"""
import os
import pty
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BUILD, VERSION, BREVALOR, BVL = sys.argv[1:5]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
COMPLETION = os.path.join(SOURCE, "completion", "bvl")
PAGES = ("brevalor.1", "bvl.1")
PASSWORD = "Gehe1m Wort"


def installed_files(prefix):
    """What an installation under prefix must hold, and nothing else."""
    return {
        prefix + "/bin/brevalor": 0o755,
        prefix + "/bin/bvl": 0o755,
        prefix + "/share/man/man1/brevalor.1.gz": 0o644,
        prefix + "/share/man/man1/bvl.1.gz": 0o644,
        prefix + "/share/doc/brevalor/README.md": 0o644,
        prefix + "/share/doc/brevalor/copyright": 0o644,
        prefix + "/share/doc/brevalor/changelog.gz": 0o644,
        prefix + "/share/bash-completion/completions/bvl": 0o644,
    }


def files_under(root):
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            found["/" + os.path.relpath(path, root)] = stat.S_IMODE(os.lstat(path).st_mode)
    return found


# An option as it stands in a usage text or a page's list of options.
OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")


def tags(page, section):
    """The tags of a rendered page's list in a section: the words that stand
    at the page's left margin of 7 columns."""
    body = page.split("\n" + section + "\n")[1]
    body = re.split(r"\n[A-Z][A-Z ]+\n", body)[0]
    return [m.group(1) for m in re.finditer(r"(?m)^ {7}(\S+(?:[ ,]+-\S+)*)", body)]


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brevalor-install-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def round_trip(self, bvl):
        """Encrypts and decrypts a file with the given bvl; the bytes must come back."""
        plain = os.path.join(self.dir, "brief.txt")
        data = bytes(range(256)) * 40 + "Grüße aus dem Paket\n".encode() * 50
        with open(plain, "wb") as f:
            f.write(data)
        password = os.path.join(self.dir, "password")
        with open(password, "w") as f:
            f.write(PASSWORD + "\n")
        encrypted = os.path.join(self.dir, "brief.tx!")
        back = os.path.join(self.dir, "zurueck.txt")
        for argv in ([bvl, "encrypt", "--password-file", password, plain],
                     [bvl, "decrypt", "--password-file", password, encrypted, back]):
            r = run(argv)
            self.assertEqual(r.returncode, 0, (argv, r.stderr))
        with open(encrypted, "rb") as f:
            self.assertNotEqual(f.read(len(data)), data)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), data)

    def assertVersion(self, binary, expected):
        r = run([binary, "--version"])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected + "\n", ""), binary)


class Installed(Scratch):
    """cmake --install under several prefixes, always into a DESTDIR."""

    def test_install_puts_exactly_the_programs_pages_docs_and_completion_under_the_prefix(self):
        for prefix in ("/usr", "/usr/local", "/opt/brevalor"):
            with self.subTest(prefix=prefix):
                destdir = os.path.join(self.dir, "root" + prefix.replace("/", "_"))
                r = run(["cmake", "--install", BUILD, "--prefix", prefix],
                        env=dict(os.environ, DESTDIR=destdir))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(files_under(destdir), installed_files(prefix))

    def test_the_installed_bvl_runs_and_round_trips(self):
        destdir = os.path.join(self.dir, "root")
        r = run(["cmake", "--install", BUILD, "--prefix", "/opt/b"], env=dict(os.environ, DESTDIR=destdir))
        self.assertEqual(r.returncode, 0, r.stderr)
        bvl = destdir + "/opt/b/bin/bvl"
        self.assertVersion(bvl, "bvl (Brevalor) " + VERSION)
        self.assertVersion(destdir + "/opt/b/bin/brevalor", "Brevalor " + VERSION)
        self.round_trip(bvl)


class ManualPages(Scratch):
    def render(self, page):
        path = os.path.join(BUILD, "man", page)
        r = run(["groff", "-man", "-Tutf8", "-ww", path])
        self.assertEqual((r.returncode, r.stderr), (0, ""), page)
        return re.sub(".\b", "", r.stdout)  # no overstriking

    def test_both_pages_render_without_warnings_and_carry_the_version(self):
        for page in PAGES:
            with self.subTest(page=page):
                text = self.render(page)
                self.assertIn("Brevalor " + VERSION, text)
                self.assertNotIn("@", text.replace("brevalor@", ""))

    def test_the_installed_pages_are_the_rendered_ones(self):
        for page in PAGES:
            with self.subTest(page=page):
                with open(os.path.join(BUILD, "man", page), "rb") as f:
                    source = f.read()
                r = subprocess.run(["gzip", "-dc", os.path.join(BUILD, "man", page + ".gz")],
                                   capture_output=True, timeout=60)
                self.assertEqual(r.stdout, source)

    def test_bvl_page_describes_every_option_and_exit_code_that_bvl_has(self):
        text = self.render("bvl.1")
        usage = run([BVL, "--help"]).stdout
        options = set(OPTION.findall(usage)) | {"--help", "--version"}
        self.assertTrue({"-f", "--password-file", "--password-fd"} <= options, usage)
        described = set(OPTION.findall("\n".join(tags(text, "OPTIONS"))))
        self.assertEqual(options - described, set(), "options of bvl --help missing in bvl.1")
        codes = set(re.findall(r"(\d+) \w", usage.split("Exit-Codes:")[1]))
        self.assertIn("0", codes, usage)
        self.assertEqual(codes - set(tags(text, "EXIT STATUS")), set(), "exit codes missing in bvl.1")


class Package(Scratch):
    """The Debian package, built from this build tree into a scratch directory."""

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="brevalor-deb-")
        r = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.out])
        assert r.returncode == 0, r.stdout + r.stderr
        debs = [n for n in os.listdir(cls.out) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.out, debs[0])
        cls.arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        r = run(["dpkg-deb", "-f", self.deb, name])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.rstrip("\n")

    def extract(self):
        root = os.path.join(self.dir, "root")
        r = run(["dpkg", "-x", self.deb, root])
        self.assertEqual(r.returncode, 0, r.stderr)
        return root

    def test_file_name_and_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), "brevalor_%s_%s.deb" % (VERSION, self.arch))
        self.assertEqual(self.field("Package"), "brevalor")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@\s]+@[^@\s]+>$")
        self.assertEqual(self.field("Section"), "utils")
        summary, *long_lines = self.field("Description").split("\n")
        self.assertRegex(summary, r"^[a-z].{10,79}$")
        self.assertGreater(len(long_lines), 3)
        for line in long_lines:
            self.assertRegex(line, r"^ (\.|\S.{0,78})$", "a long description line as dpkg wants it")
        self.assertIn("256 effective keys", " ".join(l.strip() for l in long_lines))

    def test_depends_names_the_package_of_every_library_the_programs_need(self):
        root = self.extract()
        depends = {d.split()[0] for d in re.split(r",\s*|\s*\|\s*", self.field("Depends"))}
        for program in ("brevalor", "bvl"):
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                                run(["readelf", "-d", root + "/usr/bin/" + program]).stdout)
            self.assertIn("libc.so.6", needed)
            for soname in needed:
                owners = self.owners(soname)
                self.assertTrue(owners, soname)
                self.assertTrue(owners & depends, "%s of %s: %s not in %s" % (soname, program, owners, depends))

    def owners(self, soname):
        """The installed packages that ship the library soname."""
        r = run(["dpkg-query", "-S", "*/" + soname])
        names = set()
        for line in r.stdout.splitlines():
            packages, path = line.split(": ", 1)
            if os.path.basename(path) == soname:
                names |= {p.strip().split(":")[0] for p in packages.split(",")}
        return names

    def test_contents_are_the_installation_under_usr(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path.lstrip(".")] = mode
        expected = installed_files("/usr")
        self.assertEqual(set(files), set(expected))
        for path, permissions in expected.items():
            self.assertEqual(files[path], "-" + stat.filemode(permissions)[1:], path)

    def test_lintian_finds_no_error_or_warning(self):
        r = run(["lintian", "--fail-on", "none", self.deb])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        complaints = [line for line in r.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual(complaints, [])

    def test_copyright_and_changelog_are_made_from_license_and_version(self):
        root = self.extract()
        doc = root + "/usr/share/doc/brevalor/"
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            notice, permission = f.read().split("\n\n", 2)[1:]
        with open(doc + "copyright") as f:
            fields, files = f.read().split("\n\n")
        self.assertRegex(fields, r"^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
        lines = files.rstrip("\n").split("\n")
        self.assertEqual(lines[:3], ["Files: *", "Copyright: " + notice.replace("Copyright (c) ", ""),
                                     "License: Expat"])
        self.assertTrue(all(line.startswith(" ") for line in lines[3:]), "continuation lines")
        text = "\n".join("" if line == " ." else line[1:] for line in lines[3:])
        self.assertEqual(text, permission.rstrip("\n"))
        # Its form (dates, gzip header) is lintian's to check.
        changelog = run(["gzip", "-dc", doc + "changelog.gz"]).stdout
        self.assertEqual(changelog.split("\n")[0], "brevalor (%s) unstable; urgency=medium" % VERSION)

    def test_the_extracted_bvl_runs_and_round_trips(self):
        root = self.extract()
        self.assertVersion(root + "/usr/bin/bvl", "bvl (Brevalor) " + VERSION)
        self.round_trip(root + "/usr/bin/bvl")
        sections = run(["readelf", "-S", root + "/usr/bin/bvl"]).stdout
        self.assertIn(".text", sections)
        self.assertNotIn(".symtab", sections, "the packaged programs are stripped")


class Completion(Scratch):
    """The bash completion's words for partial command lines, in a folder of
    plain and encrypted-looking files."""

    ENCRYPTED = ["-x.bvl", "brief.tx!", "my file.bvl", "notes.bvl"]
    DIRECTORIES = ["folder", "old.bvl"]
    ALL = sorted(ENCRYPTED + DIRECTORIES + ["password", "plain"])
    WRITING = {"-o", "--output", "-c", "--stdout", "-f", "--force", "--remove-source"}
    READING = {"-r", "--recursive", "--one-file-system", "-v", "--verbose", "-q", "--quiet",
               "--password-file", "--password-fd", "--empty-password", "-h", "--help"}
    # A user's shell may have options on that change how words expand.
    SHELLS = {"plain": "", "strict": "set -u; shopt -s nullglob failglob extglob nocaseglob;"}

    CASES = [
        (["", ], ["decrypt", "encrypt", "rekey", "test"]),
        (["de"], ["decrypt"]),
        (["-"], ["--help", "--version", "-h"]),
        (["encrypt", "--pass"], ["--password-fd", "--password-file"]),
        (["encrypt", ""], ALL),
        (["decrypt", ""], sorted(ENCRYPTED + DIRECTORIES)),
        (["test", "-v", ""], sorted(ENCRYPTED + DIRECTORIES)),
        (["rekey", "n"], ["notes.bvl"]),
        # Nothing that looks encrypted: every file.
        (["decrypt", "p"], ["password", "plain"]),
        (["decrypt", "folder/"], ["folder/a.txt", "folder/deeper"]),
        (["decrypt", "-o", ""], ALL),
        (["rekey", "--password-file", "p"], ["password", "plain"]),
        (["encrypt", "--password-fd", ""], []),
        (["decrypt", "--", "-"], ["-x.bvl"]),
        (["decrypt", "-o", "--", "--pass"], ["--password-fd", "--password-file"]),
        (["decrypt", "my\\ f"], ["my file.bvl"]),
        (["decrypt", "'my f"], ["my file.bvl"]),
        (["decrypt", "\"my\\ f"], []),
        (["frobnicate", ""], []),
        (["--help", ""], []),
    ]

    def setUp(self):
        super().setUp()
        for name in self.ENCRYPTED + ["password", "plain", "folder/a.txt"]:
            os.makedirs(os.path.dirname(os.path.join(self.dir, name)), exist_ok=True)
            open(os.path.join(self.dir, name), "w").close()
        for name in self.DIRECTORIES + ["folder/deeper"]:
            os.makedirs(os.path.join(self.dir, name), exist_ok=True)

    def complete(self, words, shell=""):
        """COMPREPLY after completing the last of words, with bvl before them."""
        script = (shell + ' source "$1"; shift; COMP_WORDS=(bvl "$@"); COMP_CWORD=$#; _bvl;'
                  ' printf "%s\\0" "${#COMPREPLY[@]}" "${COMPREPLY[@]}"')
        r = run(["bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION] + words, cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ""), words)
        count, *reply = r.stdout.split("\0")[:-1]
        self.assertEqual(int(count), len(reply))
        return reply

    def test_words_for_partial_command_lines(self):
        for shell, options in self.SHELLS.items():
            for words, expected in self.CASES:
                with self.subTest(words=words, shell=shell):
                    self.assertEqual(sorted(self.complete(words, options)), expected)

    def test_options_fit_the_subcommand(self):
        for command, must, never in (("encrypt", self.READING | self.WRITING, set()),
                                     ("decrypt", self.READING | self.WRITING, set()),
                                     ("test", self.READING, self.WRITING | {"--synchronous"}),
                                     ("rekey", self.READING | {"--synchronous"}, self.WRITING)):
            with self.subTest(command=command):
                offered = set(self.complete([command, "-"]))
                self.assertEqual(must - offered, set())
                self.assertEqual(offered & never, set())
                self.assertEqual(set(self.complete([command, "--"])),
                                 {o for o in offered if o.startswith("--")})

    def test_every_option_of_bvl_help_is_offered(self):
        usage = run([BVL, "--help"]).stdout
        options = set(OPTION.findall(usage))
        self.assertIn("--password-file", options, usage)
        offered = set(self.complete(["-"]))
        for command in ("encrypt", "decrypt", "test", "rekey"):
            offered |= set(self.complete([command, "-"]))
        self.assertEqual(options - offered, set())

    def test_sourcing_registers_the_function_for_bvl(self):
        r = run(["bash", "--norc", "--noprofile", "-c", 'source "$1" && complete -p bvl', "bash", COMPLETION])
        self.assertEqual((r.returncode, r.stdout), (0, "complete -F _bvl bvl\n"), r.stderr)


class CommandLine(Scratch):
    """--help and --version answer at once and leave the terminal alone."""

    CASES = [
        ([BREVALOR, "--help"], "Aufruf: brevalor"),
        ([BREVALOR, "--version"], "Brevalor " + VERSION + "\r\n"),
        ([BVL, "--help"], "Aufruf: bvl"),
        ([BVL, "-h"], "Aufruf: bvl"),
        ([BVL, "--version"], "bvl (Brevalor) " + VERSION + "\r\n"),
    ]

    def on_terminal(self, argv):
        """Runs argv with a pseudo-terminal as its terminal: exit status,
        everything it wrote, the terminal modes before and after."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        before = termios.tcgetattr(slave)
        process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        output = b""
        deadline = time.monotonic() + 20
        while process.poll() is None and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                output += os.read(master, 65536)
        if process.poll() is None:
            process.kill()
            process.wait()
            os.close(slave)
            self.fail("%s still running; it wrote %r" % (argv, output[:200]))
        while select.select([master], [], [], 0.1)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        after = termios.tcgetattr(slave)
        os.close(slave)
        return process.returncode, output.decode(), before, after

    def test_answers_on_a_terminal_without_escape_sequences_or_mode_changes(self):
        for argv, expected in self.CASES:
            with self.subTest(argv=argv[1:], program=os.path.basename(argv[0])):
                code, output, before, after = self.on_terminal(argv)
                self.assertEqual(code, 0, output)
                self.assertIn(expected, output)
                self.assertNotIn("\x1b", output)
                self.assertEqual(before, after)

    def test_answers_go_to_standard_output(self):
        for argv, expected in self.CASES:
            with self.subTest(argv=argv[1:], program=os.path.basename(argv[0])):
                r = run(argv, stdin=subprocess.DEVNULL)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn(expected.replace("\r\n", "\n"), r.stdout)
                self.assertLessEqual(len(r.stdout.splitlines()), 24, "a few lines")

    def test_brevalor_takes_them_as_the_first_parameter_only(self):
        # Without a terminal the program proper ends at once with its notice.
        for argv in ([BREVALOR, "x", "--help"], [BREVALOR, "x", "--version"], [BREVALOR, "--helpx"]):
            with self.subTest(argv=argv[1:]):
                r = run(argv, stdin=subprocess.DEVNULL)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, "Wrong video mode"))


if __name__ == "__main__":
    case = sys.argv[5]
    if case == "Package" and not (shutil.which("dpkg-deb") and shutil.which("cpack")):
        print("dpkg-deb not found: no Debian package to test")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], case], verbosity=2)
