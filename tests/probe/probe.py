"""Client of window-probe.exe and of the program under test, for the end-to-end window tests under Wine.

A test starts the program (Program), keeps one probe process (Probe) that finds its window, reads the controls and
drives it, and reads the program's console output. Outside a Wine session (NORVALE_WINE_ENV) a private session is
made for the test and removed at the end (Session).
"""
import argparse
import itertools
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
WINE_SESSION = os.path.join(ROOT, "scripts", "wine-session.sh")
WINE = "/usr/lib/wine/wine64"
# What Wine prints when it could not load the program it was asked to run.
NOT_STARTED = "Application could not be started"
START_ATTEMPTS = 3
# What reg prints when an add or a delete has been made.
REG_DONE = "reg: The operation completed successfully"


def not_loaded(process, reader, lines):
    """Whether a Windows program ended without running: Wine could not load it and printed NOT_STARTED."""
    if process.poll() is None:
        return False
    reader.join(timeout=10)
    return any(NOT_STARTED in line for line in lines)


def start_again(what, attempt, lines):
    """After a start that Wine could not load: whether to start it again (a few times at most), said on stderr and
    after a pause that grows with each attempt."""
    if attempt == START_ATTEMPTS:
        return False
    print("wine could not start %s (attempt %d): %s" % (what, attempt, " ".join(line.strip() for line in lines)),
          file=sys.stderr)
    time.sleep(attempt)
    return True


class Session:
    """The Wine session of the test: the one ctest runs in, or a private one."""

    def __init__(self, scratch):
        self.own = None
        env_file = os.environ.get("NORVALE_WINE_ENV")
        if not env_file or not os.path.isfile(env_file):
            self.own = os.path.join(scratch, "wine-session")
            env_file = subprocess.run([WINE_SESSION, "start", self.own], check=True, capture_output=True,
                                      text=True).stdout.strip()
        self.env = dict(os.environ)
        with open(env_file) as f:
            for line in f:
                line = line.strip()
                if line.startswith("export ") and "=" in line:
                    name, value = line[len("export "):].split("=", 1)
                    self.env[name] = value.strip('"')

    def run(self, *args, timeout=120, says_why=False, done_text=None):
        """Runs a Windows program to its end: (exit code, stdout).

        Its output goes through files, not pipes: a Wine process that the program's start brings up (the desktop,
        a service) can inherit its standard output and keep a pipe open long after the program has ended.

        On a loaded machine Wine was seen to fail to load a program it ran a moment before ("reg" itself): its
        loader hands the name to start.exe, which reports NOT_STARTED. The program never ran, so it is started
        again, a few times at most. With says_why (a program that gives the reason of each of its failures on its
        standard output), a failure with nothing on it was not the program's either, and is taken the same way,
        with what Wine said on its standard error.

        done_text is what the program prints once its work is done, just before it returns 0. A nonzero code after it
        came from Wine ending the process (a "reg add" that printed it ended with 127 on a loaded machine): the
        work is done, and the run counts as a success, said on stderr with what Wine said there."""
        for attempt in itertools.count(1):
            code, out, err = self._run_once(args, timeout)
            if code != 0 and done_text and done_text in out:
                print("%s ended with %d after it had done its work: %s" % (
                    args[0], code, " ".join(line.strip() for line in err.splitlines()[-5:])), file=sys.stderr)
                return 0, out
            not_run = NOT_STARTED in out or (says_why and not out.strip())
            if code == 0 or not not_run or not start_again(args[0], attempt, [out] + err.splitlines()[-5:]):
                return code, out

    def _run_once(self, args, timeout):
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            process = subprocess.Popen([WINE] + list(args), env=self.env, stdout=output, stderr=errors,
                                       stdin=subprocess.DEVNULL)
            try:
                code = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise
            output.seek(0)
            errors.seek(0)
            return (code, output.read().decode("utf-8", errors="replace"),
                    errors.read().decode("utf-8", errors="replace"))

    def reg(self, *args):
        """reg.exe in the session: add, delete, query. reg gives the reason of each of its failures on its standard
        output ("reg: Unable to find the specified registry key"); a "reg add" was seen to end with 1 and nothing
        there on a loaded machine. An add or a delete prints REG_DONE when it has changed the registry."""
        return self.run("reg", *args, says_why=True, done_text=REG_DONE)

    def unix_path(self, windows_path):
        code, out = self.run("winepath", "-u", windows_path)
        return out.strip()

    def close(self):
        if self.own:
            subprocess.run([WINE_SESSION, "stop", self.own], capture_output=True)


class Program:
    """The program under test, running in the background with its console output collected line by line."""

    def __init__(self, session, exe, *args):
        self._command = [WINE, exe] + list(args)
        self._env = session.env
        self._lock = threading.Lock()
        self._spawn()

    def _spawn(self):
        self.process = subprocess.Popen(self._command, env=self._env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        errors="replace")
        with self._lock:
            self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def find_window(self, probe, window_class, wait_ms, check=True, **probe_options):
        """The probe's answer to finding the program's window; with check, a window not found fails with the
        program's last lines. A program that Wine could not load (see Session.run) is started again, a few times
        at most."""
        for attempt in itertools.count(1):
            answer = probe("find", window_class, wait_ms, check=False, **probe_options)
            if (answer.get("ok") or not not_loaded(self.process, self._reader, self.output())
                    or not start_again("the program", attempt, self.output())):
                break
            self._spawn()
        if check and not answer.get("ok"):
            raise AssertionError("probe find %s %d: %s; the program's last lines:\n%s"
                                 % (window_class, wait_ms, answer.get("error"), "\n".join(self.output()[-30:])))
        return answer

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\r\n"))

    def output(self):
        with self._lock:
            return list(self.lines)

    def wait_line(self, predicate, timeout=30, nudge=None, since=0):
        """The first output line from index since on for which predicate(line) holds, waiting up to timeout
        seconds (since: a count of lines taken before a step, so that an earlier same line does not answer).

        The program's log writer holds its newest line back until a different one follows (it counts repeats);
        nudge, when given, is called now and then to make the program write some harmless line."""
        if isinstance(predicate, str):
            text = predicate
            predicate = lambda line: text in line
        end = time.time() + timeout
        next_nudge = time.time() + 0.3
        while time.time() < end:
            for line in self.output()[since:]:
                if predicate(line):
                    return line
            if self.process.poll() is not None and not self._reader.is_alive():
                break
            if nudge and time.time() >= next_nudge and self.process.poll() is None:
                nudge()
                next_nudge = time.time() + 0.5
            time.sleep(0.05)
        raise AssertionError("no such output line; last lines:\n" + "\n".join(self.output()[-30:]))

    def wait(self, timeout=60):
        code = self.process.wait(timeout=timeout)
        self._reader.join(timeout=10)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Probe:
    """One window-probe.exe session: each call sends a command line and returns the JSON answer.

    Under Wine a long-lived probe was seen to lose sight of the desktop: it enumerated no top-level window at all
    (not even Wine's own) while the program ran and a probe started then found its window at once. A lookup that
    finds nothing therefore asks whether the probe still sees any window; when it sees none, a new probe process
    takes over (finding the last target again) and the lookup is repeated. `renewals` counts the take-overs."""

    LOOKUPS = ("find", "dialogs")

    def __init__(self, session, exe):
        self.session = session
        self.exe = exe
        self.renewals = 0
        self.target_class = None  # the class of the last window found: a new probe finds it again
        self._start()

    def _start(self):
        self.process = subprocess.Popen([WINE, self.exe], env=self.session.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        errors="replace", bufsize=1)
        self.answers = queue.Queue()
        self.other_lines = []  # what the process printed that is no answer (Wine's own messages)
        self._reader = threading.Thread(target=self._read, args=(self.process, self.answers, self.other_lines),
                                        daemon=True)
        self._reader.start()

    @staticmethod
    def _read(process, answers, other_lines):
        for line in process.stdout:
            line = line.strip()
            if line.startswith("{"):
                answers.put(json.loads(line))
            else:
                other_lines.append(line)

    def _ask(self, words, timeout):
        # A probe that Wine could not load (see Session.run) is started again, a few times at most.
        for attempt in itertools.count(1):
            try:
                self.process.stdin.write(" ".join(str(w) for w in words) + "\n")
                self.process.stdin.flush()
                return self.answers.get(timeout=timeout)
            except (BrokenPipeError, queue.Empty):
                if (not not_loaded(self.process, self._reader, self.other_lines)
                        or not start_again("the probe", attempt, self.other_lines)):
                    raise
            self._start()

    def _found_nothing(self, words, answer):
        if words[0] == "find":
            return not answer.get("ok")
        return words[0] == "dialogs" and answer.get("ok") and not answer.get("dialogs")

    def _blind(self):
        return not self._ask(["windows"], 60).get("windows")

    def renew(self):
        """A new probe process in place of this one, aimed at the same window."""
        self.renewals += 1
        print("probe: this probe sees no top-level window; a new probe takes over", flush=True)
        self.close()
        self._start()
        if self.target_class:
            self._ask(["find", self.target_class, 30000], 60)

    def __call__(self, *words, timeout=60, check=True):
        answer = self._ask(words, timeout)
        if words and words[0] in self.LOOKUPS and self._found_nothing(words, answer) and self._blind():
            self.renew()
            answer = self._ask(words, timeout)
        if words and words[0] == "find" and answer.get("ok"):
            self.target_class = words[1]
        if check and not answer.get("ok"):
            raise AssertionError("probe %s: %s" % (" ".join(str(w) for w in words), answer.get("error")))
        return answer

    def children(self):
        return self("children")["children"]

    def control(self, control_id, class_name=None):
        """The child with that id (the first in creation order when ids repeat, or the one of that class)."""
        for child in self.children():
            if child["id"] == control_id and (class_name is None or child["class"].lower() == class_name.lower()):
                return child
        raise AssertionError("no control with id %d" % control_id)

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()


def log_seconds(line):
    """The time a line of the program's output was written, by the stamp its log writer puts first (Unix
    milliseconds in hexadecimal), in seconds; None for a line without one. The stamp is taken when the program writes
    the line, not when the writer hands it on (it holds its newest line until a different one follows)."""
    try:
        return int(line.split(" ", 1)[0], 16) / 1000.0
    except ValueError:
        return None


def windows_path(unix_path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + unix_path.replace("/", "\\")


class Bitmap:
    """A 24-bit BMP as window-probe writes it; pixel(x, y) is (r, g, b) with y from the top."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        offset = int.from_bytes(data[10:14], "little")
        self.width = int.from_bytes(data[18:22], "little", signed=True)
        height = int.from_bytes(data[22:26], "little", signed=True)
        self.height = abs(height)
        self._top_down = height < 0
        self._stride = (self.width * 3 + 3) & ~3
        self._pixels = data[offset:]

    def pixel(self, x, y):
        row = y if self._top_down else self.height - 1 - y
        i = row * self._stride + x * 3
        b, g, r = self._pixels[i:i + 3]
        return (r, g, b)

    def region(self, x, y, width, height):
        return [[self.pixel(x + i, y + j) for i in range(width)] for j in range(height)]


def write_ppm(path, rows):
    """Rows of (r, g, b) as a binary PPM, for ImageMagick."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)))
        for row in rows:
            f.write(bytes(c for pixel in row for c in pixel))


def run_window_tests(verdict, script):
    """The main of a window test script: parses --exe, --probe and --out (made if missing), makes a scratch folder
    and the Wine session and sets them as ARGS, SESSION and SCRATCH in the script's globals, runs the script's tests
    named by the remaining arguments and prints the verdict line ("<verdict>: OK" or "<verdict>: FAILED") that
    ctest looks for.
    """
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    os.makedirs(args.out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="norvale-window-")
    session = Session(scratch)
    script.update(ARGS=args, SESSION=session, SCRATCH=scratch)
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        session.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(verdict + ": " + ("OK" if ok else "FAILED"))
    sys.exit(0 if ok else 1)
