#!/usr/bin/env python3
"""The window program under Wine as an operator meets it: the real PakonScan.exe, driven by keys and messages and
read back by window-probe.exe, its console output and its files, with screenshots checked by ImageMagick.

  main_window_wine_test.py --exe PakonScan.exe --probe window-probe.exe --out DIR [unittest arguments]

Screenshots are written to DIR. Each test starts its own copy of the program; the registry values a test sets are
removed again.
"""
import collections
import contextlib
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "probe"))
from probe import Bitmap, Probe, Program, log_seconds, run_window_tests, windows_path, write_ppm  # noqa: E402
from slow_clients import hold_others, hold_with_stalled_reader, read_slowly  # noqa: E402

ARGS = None
SESSION = None
SCRATCH = None

# A client on a slow link reads this much at 40 KiB/s for this long, then the rest at once. A deadline of 30 s plus a
# second per 256 KiB from the reply's first byte cut it after about 48 s (the socket buffers took 3 MB at once).
SLOW_LINK_SECONDS = 55
SLOW_LINK_BYTES = 10 << 20
PREFERENCES = r"HKCU\SOFTWARE\Norvale"
INSTALLATION = r"HKCU\SOFTWARE\Merrow\NORVALEDEVEREZ\SCANNER"
SETTINGS = r"HKCU\SOFTWARE\Merrow\NORVALEDEVEREZ\SCANNER"
WM_COMMAND, WM_KEYDOWN, WM_CLOSE, WM_DEVICECHANGE = 0x111, 0x100, 0x10, 0x219
WM_COM_EVENT, WM_SAVE_PROGRESS, WM_SAVE_DONE, WM_FILM_ENDED = 0x8001, 0x8003, 0x8004, 0x8009
VK_SHIFT, VK_ESCAPE, VK_LEFT, VK_RIGHT = 0x10, 0x1B, 0x25, 0x27
IDCANCEL, EN_SETFOCUS = 2, 0x100
WS_DISABLED = 0x08000000
TAG = 0x51544E58
BUILD_STAMP = 1777665287

# The controls of the main window in creation order after start-up has reached Disconnected (no scanner): id,
# class, text, x, y, width, height, visible, enabled, checked (None: not a check box), low word of the style.
CONTROLS = [
    (106, "Static", "No scanner connected", 30, 20, 160, 20, True, True, None, 0),
    (205, "Button", "?", 195, 17, 20, 20, True, True, None, 0),
    (107, "Static", "", 30, 42, 175, 20, True, True, None, 0),
    (160, "Static", "", 30, 42, 195, 16, False, True, None, 0),
    (101, "Button", "Scan (S)", 20, 110, 150, 40, True, False, None, 0),
    (102, "Button", "Cancel (Esc)", 200, 110, 150, 40, True, False, None, 0),
    (123, "Button", "Reset Alarms (R)", 20, 66, 150, 28, True, False, None, 0),
    (119, "Static", "0. Connect scanner", 20, 155, 180, 18, True, True, None, 0),
    (108, "Static", "1. Press Scan to begin", 20, 155, 180, 18, True, True, None, 0),
    (109, "Static", "2. Insert film into guide", 20, 173, 180, 18, True, True, None, 0),
    (110, "Static", "3. Scanning...", 20, 191, 180, 18, True, True, None, 0),
    (111, "Static", "4. Gently remove film", 20, 209, 180, 18, True, True, None, 0),
    (130, "Static", "5. Assembling", 20, 227, 155, 18, True, True, None, 0),
    (136, "Static", "6. Saving separate frames", 20, 299, 155, 18, True, True, None, 0),
    (141, "Static", "6.1 Detecting frames", 33, 317, 142, 18, True, True, None, 0),
    (200, "Button", "5.1 Fullroll RGBI", 15, 245, 155, 18, True, True, True, 3),
    (201, "Button", "5.2 Fullroll RGB", 15, 263, 155, 18, True, True, True, 3),
    (202, "Button", "5.3 Fullroll positive", 15, 281, 155, 18, True, True, True, 3),
    (203, "Button", "6.2 Negative images", 15, 335, 155, 18, True, True, True, 3),
    (204, "Button", "6.3 Positive images", 15, 353, 155, 18, True, True, True, 3),
    (122, "Button", "", 370, 76, 181, 32, True, True, None, 0xB),
    (112, "Button", "\u00ab Left", 370, 110, 85, 40, True, False, None, 0),
    (113, "Button", "Right \u00bb", 466, 110, 85, 40, True, False, None, 0),
    (116, "Button", "Enable &Manual Eject", 370, 155, 160, 20, True, False, False, 3),
    (126, "Button", "M&ute Sound", 460, 414, 100, 18, True, True, False, 3),
    (130, "Static", "", 30, 374, 85, 16, True, True, None, 0),
    (0, "Button", "Film Type", 214, 186, 342, 52, True, True, None, 7),
    (161, "Button", "Color &Negative", 224, 201, 140, 16, True, True, True, 9),
    (162, "Button", "Color Reversa&l", 380, 201, 140, 16, True, False, False, 9),
    (163, "Button", "&B&&W", 224, 219, 140, 16, True, False, False, 9),
    (164, "Button", "B&&W C-4&1", 380, 219, 140, 16, True, False, False, 9),
    (0, "Button", "", 214, 248, 342, 100, True, True, None, 7),
    (0, "Static", "Notes:", 224, 264, 46, 16, True, True, None, 0),
    (135, "Edit", "", 278, 261, 268, 20, True, True, None, 0x880),
    (137, "Button", "&Auto Portrait Rotation", 228, 286, 200, 20, True, True, True, 3),
    (140, "Static", "", 226, 308, 32, 32, True, True, None, 0x103),
    (131, "Button", "Output (P)", 262, 314, 100, 24, True, True, None, 0),
    (132, "Edit", "C:\\output", 366, 315, 180, 22, True, True, None, 0x880),
    (139, "Static", "", 120, 370, 74, 74, True, True, None, 0xE),
    (142, "Static", "https://", 190, 386, 38, 14, True, True, None, 0x100),
    (138, "Static", "merrow.example/", 228, 384, 160, 16, True, True, None, 0x100),
    (0, "Static", "Build: 2026-05-01 19:54", 190, 416, 150, 14, True, True, None, 0),
    (141, "Static", "About", 20, 416, 36, 14, True, True, None, 0x100),
    (140, "Static", "", 227, 6, 96, 96, True, True, None, 0xE),
    (143, "Static", "", 200, 2, 48, 48, False, True, None, 0x10E),
    (0, "Static", "", 548, 10, 14, 14, False, True, None, 0xE),
    (0, "Static", "EJECT", 530, 26, 50, 14, False, True, None, 1),
]


def reg_set(key, name, value):
    kind = "REG_DWORD" if isinstance(value, int) else "REG_SZ"
    code, out = SESSION.reg("add", key, "/v", name, "/t", kind, "/d", str(value), "/f")
    if code != 0:
        raise AssertionError("reg add %s /v %s failed with %d: %s" % (key, name, code, out.strip()))


def reg_query(key, name):
    code, out = SESSION.reg("query", key, "/v", name)
    match = re.search(name + r"\s+REG_\w+\s+(\S*)", out)
    return match.group(1) if code == 0 and match else None


def reg_delete(key, name=None):
    if name is None:
        SESSION.reg("delete", key, "/f")
    else:
        SESSION.reg("delete", key, "/v", name, "/f")


class WindowTest(unittest.TestCase):
    """Starts the program for a test and makes sure it is gone afterwards."""

    def setUp(self):
        self.program = None
        self.probe = Probe(SESSION, ARGS.probe)
        self.log_dir = self.probe("logdir")["path"]
        self.log_dir_unix = SESSION.unix_path(self.log_dir)
        self.addCleanup(self.probe.close)
        # No left-over preferences of an earlier test; the window is drawn with its caption for the screenshots.
        reg_delete(PREFERENCES)
        reg_set(r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
        # The driver-help dialog comes once per installation, at the first start without a scanner; it is modal and
        # would hold the window these tests drive.
        reg_set(INSTALLATION, "HelpDialogShown", 1)

    def tearDown(self):
        if self.program and self.program.process.poll() is None:
            try:
                self.probe("find", "PakonScannerClass", 1000, check=False)
                self.probe("close", check=False)
                self.program.wait(timeout=30)
            except Exception:
                self.program.kill()
        reg_delete(PREFERENCES)

    def start(self, *args, exe=None, settle_line="[SM] Initializing -> Disconnected"):
        self.program = Program(SESSION, exe or ARGS.exe, *args)
        self.program.find_window(self.probe, "PakonScannerClass", 30000)
        # The log writer holds its newest line until a different one follows: a device-change report that is no
        # arrival (DBT_DEVNODES_CHANGED) only writes a line.
        original = self.program.wait_line
        self.program.wait_line = lambda predicate, timeout=30, since=0: original(
            predicate, timeout, since=since, nudge=lambda: self.probe("post", WM_DEVICECHANGE, 7, 0, check=False))
        if settle_line:
            # Under Wine on a loaded machine, start-up was seen to stall for more than 30 s in driver discovery right
            # after another copy of the program had ended.
            self.program.wait_line(settle_line, timeout=90)
        return self.program

    def close_and_wait(self):
        self.probe("close")
        code = self.program.wait(timeout=60)
        if code != 0:
            # A crash at the exit leaves no other trace: the program's last words go into the test's output.
            print("the program ended with %d after the close; its last lines:\n%s"
                  % (code, "\n".join(self.lines()[-40:])), file=sys.stderr)
        self.program.wait_line("Exiting.", timeout=5)
        return code

    def replay_file(self):
        """A recording of dark readouts (no film) that does not end while a test runs: a sparse file, no disk."""
        path = os.path.join(SCRATCH, "raw-sensor.bin")
        with open(path, "wb") as f:
            f.truncate(16000 * 400000)
        return windows_path(path)

    def start_replay(self):
        self.start("--replay=" + self.replay_file(), settle_line="[CONN] Connected (Replay)")
        self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=60)

    def text(self, control_id):
        return self.probe("text", control_id)

    def settled(self, read, expected, timeout=15):
        """What read() returns once it returns expected, or at the end of the time-out: the effect of a key or a
        command is read when the window has handled it, which a busy machine can delay past the probe's answer."""
        deadline = time.time() + timeout
        got = read()
        while got != expected and time.time() < deadline:
            time.sleep(0.05)
            got = read()
        return got

    def served(self, url, since):
        """Waits until this copy of the program logs the request for url (from output line `since` on): the answer
        came from its own server, not from another copy's on a machine whose network this test shares."""
        self.program.wait_line("[SERV] GET " + url, timeout=30, since=since)

    def screenshot(self, name):
        path = os.path.join(ARGS.out, name + ".bmp")
        self.probe("screenshot", windows_path(path))
        return Bitmap(path)

    def client_origin(self):
        info = self.probe("info")
        return info["client_x"], info["client_y"]

    def key(self, vk, *flags):
        self.probe("key", vk, *flags)

    def lines(self):
        return self.program.output()

    def has_line(self, text):
        return any(text in line for line in self.lines())

    def wait_dialogs(self, gone=False, timeout=15, class_name="#32770"):
        """The program's dialog boxes (or windows of the class) once there is one (with gone: once there is none and
        the main window, which a modal window disables, takes input again)."""
        deadline = time.time() + timeout
        while True:
            dialogs = self.probe("dialogs", class_name)["dialogs"]
            if bool(dialogs) != gone or time.time() > deadline:
                break
            time.sleep(0.1)
        while gone and not dialogs and self.probe("info")["style"] & WS_DISABLED and time.time() < deadline + 5:
            time.sleep(0.1)
        return dialogs


class Layout(WindowTest):
    def test_every_control_of_the_table(self):
        self.start()
        children = self.probe.children()
        actual = [(c["id"], c["class"], c["text"], c["x"], c["y"], c["w"], c["h"], c["visible"], c["enabled"],
                   c["checked"], c["style"] & 0xFFFF) for c in children]
        self.assertEqual(len(actual), len(CONTROLS))
        for got, expected in zip(actual, CONTROLS):
            self.assertEqual(got, expected)
        radio = next(c for c in children if c["id"] == 161)
        self.assertTrue(radio["style"] & 0x20000, "Color Negative starts a group")
        edits = [c for c in children if c["class"] == "Edit"]
        self.assertTrue(all(c["exstyle"] & 0x200 for c in edits), "client edge")
        # Ids used twice: only the control with SS_NOTIFY reports clicks.
        notify = {c["id"]: c for c in children if c["style"] & 0x100 and c["class"] == "Static"}
        self.assertEqual(notify[140]["w"], 32)     # the folder icon, not the thumbnail
        self.assertEqual(notify[141]["text"], "About")
        info = self.probe("info")
        self.assertEqual((info["window_w"], info["window_h"]), (580, 480))
        self.assertEqual(info["style"] & 0x00CF0000, 0x00CA0000)  # caption, system menu, minimise box only
        self.assertEqual(self.probe("title")["title"], "NORVALE DEVEREZ")

    def test_screenshot_of_the_whole_window(self):
        # The window as an operator works with it: connected and ready to scan.
        self.start_replay()
        time.sleep(1)
        shot = self.screenshot("main-window")
        self.assertEqual((shot.width, shot.height), (580, 480))
        png = os.path.join(ARGS.out, "main-window.png")
        subprocess.run(["convert", os.path.join(ARGS.out, "main-window.bmp"), png], check=True)
        # The QR code in the screenshot, read by an independent decoder.
        x0, y0 = self.client_origin()
        crop = os.path.join(ARGS.out, "qr.png")
        subprocess.run(["convert", os.path.join(ARGS.out, "main-window.bmp"), "-crop",
                        "74x74+%d+%d" % (x0 + 120, y0 + 370), "+repage", "-scale", "400%", crop], check=True)
        decoded = subprocess.run(["zbarimg", "--raw", "-q", crop], capture_output=True, text=True).stdout.strip()
        self.assertEqual(decoded, "HTTPS://MERROW.EXAMPLE/")

    def test_developer_mode_moves_the_output_group(self):
        self.start("--ccd-experiments")
        children = self.probe.children()
        by_id = {c["id"]: c for c in children if c["id"] in (170, 171, 172, 173, 135, 137, 131, 132)}
        self.assertEqual([(by_id[i]["text"], by_id[i]["checked"]) for i in (170, 171, 172, 173)],
                         [("Exp1: end+10", True), ("Exp2: full-end", False), ("Exp3: start-10", False),
                          ("Exp4: baseline", False)])
        self.assertEqual((by_id[135]["y"], by_id[137]["y"], by_id[131]["y"], by_id[132]["y"]),
                         (308 + 13, 308 + 38, 308 + 66, 308 + 67))
        self.assertTrue(any(c["text"] == "CCD Experiment" for c in children))

    def test_stored_film_type_is_kept_but_colour_negative_is_shown(self):
        reg_set(PREFERENCES, "FilmColor", 4)
        self.start()
        self.assertEqual(self.text(161)["check"], 1)
        self.assertEqual(self.text(163)["check"], 0)
        self.assertEqual(reg_query(PREFERENCES, "FilmColor"), "0x4")

    def test_switched_off_outputs_are_struck_out(self):
        for name in ("SaveFullrollRGBI", "SaveFullrollRGB", "SaveFullrollPositive"):
            reg_set(PREFERENCES, name, 0)
        reg_set(PREFERENCES, "OutputDirectory", "D:\\")
        self.start()
        children = {}
        for c in self.probe.children():
            children.setdefault((c["id"], c["class"]), c)  # the first of a repeated id: "5. Assembling"
        for box in (200, 201, 202):
            self.assertFalse(children[(box, "Button")]["checked"])
        self.assertEqual(children[(132, "Edit")]["text"], "D:")
        self.assertEqual(self.struck_out(children, ["200", "201", "202", "203", "130", "136"]),
                         [True, True, True, False, True, False])
        # Switching one back on by its command lifts the strike-out of the box and of "5. Assembling".
        self.probe("click", 201)
        self.assertEqual(reg_query(PREFERENCES, "SaveFullrollRGB"), "0x1")
        self.assertEqual(self.struck_out(children, ["200", "201", "130"]), [True, False, False])

    def struck_out(self, children, keys):
        """Whether each control's text is struck through: a long horizontal run of text-coloured pixels."""
        shot = self.screenshot("strike")
        x0, y0 = self.client_origin()
        face = shot.pixel(x0 + 5, y0 + 5)
        found = []
        for key in keys:
            control = children[(int(key), "Static" if key in ("130", "136") else "Button")]
            # Check boxes: the text starts after the box.
            left = control["x"] + (16 if control["class"] == "Button" else 0)
            longest = 0
            for y in range(control["y"], control["y"] + control["h"]):
                run = 0
                for x in range(left, control["x"] + control["w"]):
                    run = run + 1 if shot.pixel(x0 + x, y0 + y) != face else 0
                    longest = max(longest, run)
            found.append(longest >= 40)
        return found

    def test_banner_reports_the_orientation_weights(self):
        self.start()
        self.program.wait_line("Orient:     FAILED")
        self.close_and_wait()
        copy = os.path.join(SCRATCH, "with-weights.exe")
        self.probe("embed-weights", windows_path(ARGS.exe), windows_path(copy), 1)
        self.start(exe=copy)
        self.program.wait_line("Orient:     OK")
        self.assertFalse(self.has_line("Orient:     FAILED"))


class Instances(WindowTest):
    def test_a_second_copy_of_the_same_build_exits_and_the_first_stays(self):
        first = self.start()
        code, out = SESSION.run(ARGS.exe, timeout=120)
        self.assertEqual(code, 0)
        self.assertIn("Found existing instance, checking version...", out)
        self.assertIn("Existing instance is current. Bringing to front and exiting.", out)
        self.assertIn("[LOG] Cannot open log file: ", out)
        first.wait_line("[VERSION CHECK] incoming=%d, ours=%d" % (BUILD_STAMP, BUILD_STAMP))
        first.wait_line("[VERSION CHECK] We are current or newer, staying.")
        self.assertIsNone(first.process.poll())
        # The running copy's log was not truncated by the second copy.
        with open(os.path.join(self.log_dir_unix, "events.txt"), encoding="utf-8", errors="replace") as f:
            events = f.read()
        self.assertIn("PAKON SCANNER CONTROLLER - Direct COM", events)
        self.assertIn("[VERSION CHECK] We are current or newer, staying.", events)

    def test_copydata_replies(self):
        self.start()
        self.assertEqual(self.probe("copydata", 0x1234, BUILD_STAMP)["result"], 0)
        self.assertEqual(self.probe("copydata", TAG, "not-a-number")["result"], 2)
        self.program.wait_line("[VERSION CHECK] incoming=0, ours=%d" % BUILD_STAMP)
        self.assertEqual(self.probe("copydata", TAG, "-")["result"], 2)
        self.assertEqual(self.probe("copyraw", TAG, "2031373737363635323837200000")["result"], 2)  # " 1777665287 "
        self.assertEqual(self.probe("copydata", TAG, BUILD_STAMP + 1)["result"], 1)
        self.program.wait_line("[VERSION CHECK] Newer version detected, exiting...")
        self.assertEqual(self.program.wait(timeout=60), 0)
        self.program.wait_line("Exiting.")

    def test_an_older_copy_gives_way_and_its_log_file_is_taken_over(self):
        self.probe("fake-instance", 1, 1500, "holdlog")
        self.start(settle_line=None)
        self.program.wait_line("[LOG] Cannot open log file: ")
        self.program.wait_line("Existing instance is older, waiting for it to exit...")
        self.program.wait_line("Old instance exited. Proceeding.", timeout=20)
        self.program.wait_line("[LOG] Log file opened after the older copy exited")
        self.probe("find", "PakonScannerClass", 30000)
        self.program.wait_line("Window created. Running message loop...")
        # The log file gets the line after the console does.

        def events():
            with open(os.path.join(self.log_dir_unix, "events.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        deadline = time.time() + 30
        while "Window created. Running message loop..." not in events() and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn("Window created. Running message loop...", events())

    def test_a_copy_started_while_the_last_one_is_still_ending_logs_every_line(self):
        # The last copy's window is gone, but in its exit wait it still holds "events.txt".
        self.probe("hold-log", 4000)
        self.start(settle_line=None)
        self.program.wait_line("[LOG] Cannot open log file: ")
        self.program.wait_line("[LOG] Log file opened after the older copy exited", timeout=30)
        self.program.wait_line("Window created. Running message loop...")
        self.program.wait_line("[SM] Initializing -> Disconnected", timeout=90)
        with open(os.path.join(self.log_dir_unix, "events.txt"), encoding="utf-8", errors="replace") as f:
            events = f.read()
        for text in ("[LOG] Cannot open log file: ", "PAKON SCANNER CONTROLLER - Direct COM",
                     "[LOG] Log file opened after the older copy exited", "Window created. Running message loop..."):
            self.assertIn(text, events)

    def test_a_window_that_does_not_answer_is_not_a_copy(self):
        self.probe("fake-instance", 0, 3000)
        self.start(settle_line=None)
        self.program.wait_line("Unexpected response (0), proceeding anyway.")
        self.program.wait_line("Window created. Running message loop...")


class CommandLine(WindowTest):
    def test_buildtime_help_and_unknown_arguments(self):
        code, out = SESSION.run(ARGS.exe, "--frobnicate", "--buildtime")
        self.assertEqual((code, out.strip()), (0, "2026-05-01-1954"))
        code, out = SESSION.run(ARGS.exe, "--buildtime", "--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("NORVALE-DEVEREZ - Pakon F135 Film Scanner"), out)
        self.assertIn("  --driver=MODE       Driver: auto, usermode, kernel, replay (default: auto)", out)
        program = self.start("--frobnicate", "--DRIVER=kernel", "--2x", "--video-audio-generation")
        program.wait_line(lambda line: re.search(r"\[CAP\] Capture dir: C:\\scanner\\capture\\session_[0-9A-F]{13}$",
                                                 line) is not None)
        program.wait_line("[CLI] Driver override: kernel")
        program.wait_line("[CLI] 2x output enabled (double width output)")
        program.wait_line("[DISCOVERY] Trying Kernel driver (COM)... ")
        self.assertFalse(self.has_line("Trying WinUSB"))
        self.assertEqual(self.close_and_wait(), 0)


    def test_the_vendor_demo_client_is_ended_at_start(self):
        # A stand-in process under the demo client's name (a copy of the probe, which waits for its input).
        demo = os.path.join(SCRATCH, "TLXClientDemo.exe")
        shutil.copyfile(ARGS.probe, demo)
        stand_in = subprocess.Popen(["/usr/lib/wine/wine64", demo], env=SESSION.env, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        # It runs once it answers a command (the probe answers each line of its input with a JSON line).
        stand_in.stdin.write("windows\n")
        stand_in.stdin.flush()
        answered = threading.Event()

        def read_answer():
            for line in stand_in.stdout:  # Wine may print lines of its own first
                if line.startswith("{"):
                    answered.set()
                    return
        threading.Thread(target=read_answer, daemon=True).start()
        self.assertTrue(answered.wait(timeout=60), "the stand-in never answered")
        program = self.start()
        program.wait_line(lambda line: re.search(r"\[INIT\] Terminating TLXClientDemo\.exe \(PID \d+\)$", line)
                          is not None)
        program.wait_line("[INIT] Killed TLXClientDemo.exe, waiting 2s...")
        stand_in.wait(timeout=30)  # it ended (Wine does not hand the Windows exit code of a terminated process on)

    def test_muted_preference_checks_the_box(self):
        reg_set(PREFERENCES, "AudioMuted", 1)
        self.start()
        self.assertEqual(self.text(126)["check"], 1)
        self.probe("click", 126)
        self.assertEqual(reg_query(PREFERENCES, "AudioMuted"), "0x0")


class Connection(WindowTest):
    def test_a_replay_file_connects_and_the_scan_button_counts_down(self):
        self.start("--replay=" + self.replay_file(), settle_line="[CONN] Connected (Replay)")
        changes = self.probe("watch-text", 101, 8000, "Scan (S)")["changes"]
        texts = [(text, enabled) for text, enabled, _ in changes]
        countdown = [("Scan (3s)", False), ("Scan (2s)", False), ("Scan (1s)", False), ("Scan (S)", True)]
        # "3s" is on screen for one tick. On a loaded machine that tick can be handled late while the next one is
        # due on time (the window timer keeps its period: it does not count again from a late tick), so "3s" can
        # last a few milliseconds only, and a soak on a loaded machine saw the probe miss it between two of its
        # looks; the text before "2s" is then the disabled "Scan (S)" of the cooldown's start.
        if texts[-4:-3] != [countdown[0]]:
            print("the probe did not see \"Scan (3s)\": %s" % changes, file=sys.stderr)
            countdown = countdown[1:]
            self.assertEqual(texts[-4:-3], [("Scan (S)", False)], changes)
        self.assertEqual(texts[-len(countdown):], countdown, changes)
        self.program.wait_line("[INIT] Post-init cooldown started (3s)")
        # 3 s for one tick, 2 s and 1 s for two ticks each (half-second ticks). Ticks never come early, but on a
        # busy machine any of them can come late: "2s" and "1s" together last at least their four ticks, and "3s"
        # less than they do (one tick against four leaves room for a tick a second and a half late).
        times = [ms / 1000.0 for _, _, ms in changes[-len(countdown):]]
        durations = [b - a for a, b in zip(times, times[1:])]
        self.assertGreater(durations[-2] + durations[-1], 1.5, changes)
        if len(durations) == 3:
            self.assertLess(durations[0], durations[1] + durations[2], changes)
        self.assertEqual(self.probe("title")["title"], "NORVALE DEVEREZ - Replay connected")
        self.assertEqual(self.text(106)["text"], "Scanner connected")
        self.program.wait_line("[SM] Initializing -> Ready (trigger=InitSuccess)")
        with open(os.path.join(self.log_dir_unix, "diag.txt"), "rb") as f:
            diag = f.read().decode("utf-8")
        self.assertTrue(diag.startswith("NORVALE-DEVEREZ diagnostic report\r\n" + "=" * 34 + "\r\n"), diag)
        self.assertIn("Drivers tried:\r\n  replay:ok\r\n", diag)
        self.assertIn("\"result\":\"replay\"", diag)

    def test_the_scan_server_answers_on_its_port(self):
        # The program starts the HTTP server with its window; before any scan it has no save group to show.
        self.start_replay()
        self.program.wait_line("[SERV] Listening on :8085", timeout=60)
        def get(path):
            before = len(self.lines())
            reply = subprocess.run(["curl", "-si", "--max-time", "10", "http://127.0.0.1:8085" + path],
                                   capture_output=True, check=True).stdout.decode("utf-8")
            self.served(path, before)
            return reply
        reply = get("/info")
        self.assertTrue(reply.startswith("HTTP/1.0 200 OK\r\n"), reply)
        self.assertIn('{"ready":false,"message":"No scan data. Scan first, then fetch tiles."}', reply)
        reply = get("/INFO")
        self.assertTrue(reply.startswith("HTTP/1.0 404 Not Found\r\n"), reply)

    def test_clients_that_trickle_or_flood_hold_no_one_else(self):
        # The server answers one client at a time: a client trickling its request and one sending nothing but
        # carriage returns are each dropped within the bound while a third, asking every second, is answered.
        self.start_replay()
        self.program.wait_line("[SERV] Listening on :8085", timeout=60)
        waits, refused, flooded = hold_others(8085, b"GET /info HTTP/1.0\r\n\r\n")
        print("scan server: %d answers while two clients misbehaved, longest wait %.1f s, flood took %d bytes"
              % (len(waits), max(waits), flooded))
        self.assertEqual(refused, [])
        self.assertGreaterEqual(len(waits), 8)
        self.assertLess(max(waits), 12)
        self.assertLess(flooded, 64 << 20)
        self.assertTrue(self.has_line("too slow a client"))

    def buffer_file(self, number, size):
        """C:\\buffers\\PFS0<number>.bin of the session, size bytes of a known pattern; removed after the test."""
        folder = SESSION.unix_path("C:\\buffers")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "PFS0%d.bin" % number)
        data = (bytes(range(251)) * (size // 251 + 1))[:size]
        with open(path, "wb") as f:
            f.write(data)
        self.addCleanup(os.remove, path)
        return data

    def test_a_client_on_a_slow_link_receives_a_long_reply_whole(self):
        # Only the time the server waits on its client counts, against a floor of 16 KiB/s: a client reading at
        # 40 KiB/s keeps the reply going for as long as it takes.
        data = self.buffer_file(7, SLOW_LINK_BYTES)
        self.start_replay()
        self.program.wait_line("[SERV] Listening on :8085", timeout=60)
        request = b"GET /buffer?file=7&length=%d HTTP/1.0\r\n\r\n" % len(data)
        reply, took, ended = read_slowly(8085, request, 40 * 1024, fast_after=SLOW_LINK_SECONDS)
        print("slow link: %d bytes in %.1f s, %s" % (len(reply), took, ended))
        self.assertEqual(ended, "end")
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200 OK\r\n"), head)
        self.assertEqual(len(body), len(data))
        self.assertTrue(body == data, "the body differs from the file")
        self.assertFalse(self.has_line("[SERV] Error"), [line for line in self.lines() if "[SERV]" in line])

    def test_a_client_that_stops_taking_its_reply_is_dropped(self):
        # A client that takes a byte every 3 s of a 10 MiB reply is dropped once it is 30 s behind (its socket buffers
        # full), and a client asking every second is answered again.
        self.buffer_file(8, 10 << 20)
        self.start_replay()
        self.program.wait_line("[SERV] Listening on :8085", timeout=60)
        waits, refused, taken = hold_with_stalled_reader(
            8085, b"GET /buffer?file=8&length=10485760 HTTP/1.0\r\n\r\n", b"GET /info HTTP/1.0\r\n\r\n", 40)
        print("scan server: %d answers while a client stalled after taking %d bytes, longest wait %.1f s"
              % (len(waits), taken, max(waits)))
        self.assertEqual(refused, [])
        self.assertLess(max(waits), 40)
        self.assertGreaterEqual(len(waits), 4)
        self.program.wait_line(lambda line: "[SERV] Error: write to 127.0.0.1:" in line and "too slow a client" in line,
                               timeout=5)

    def test_failed_attempts_back_off_and_a_device_arrival_resets(self):
        # The window counts a wait in its half-second ticks while it is disconnected with no attempt running, so an
        # attempt's own time (driver discovery: seconds on a loaded machine) is no part of it. Each wait is taken by
        # the program's own log stamps, from the end of the attempt before (its "-> Disconnected") or the arrival, to
        # the next attempt.
        def assertWait(begin, end, seconds, delta):
            took = log_seconds(end) - log_seconds(begin)
            self.assertAlmostEqual(took, seconds, delta=delta, msg="from %r to %r" % (begin, end))

        self.start()
        failed = next(line for line in self.lines() if "[SM] Initializing -> Disconnected" in line)
        first = self.program.wait_line("[RETRY] Starting bg init (backoff stage=1, interval=15000ms)...", 25)
        # Every failed attempt says again what it found.
        failed_again = self.program.wait_line("[SM] Initializing -> Disconnected", since=self.lines().index(first))
        self.wait_text(106, "No scanner connected")
        second = self.program.wait_line("[RETRY] Starting bg init (backoff stage=2, interval=30000ms)...", 40)
        assertWait(failed, first, 15, 3)
        assertWait(failed_again, second, 30, 3)
        time.sleep(2)
        self.probe("send", WM_DEVICECHANGE, 0x8000, 0)  # an arrival carries a pointer: sent, never posted
        arrival = self.program.wait_line("[USB] Device arrival detected -- resetting backoff to 5s")
        third = self.program.wait_line("[RETRY] Starting bg init (backoff stage=0, interval=5000ms)...", 30)
        # The arrival may come while the second attempt still runs: the wait then begins when that attempt ends.
        lines = self.lines()
        ended = [line for line in lines[:lines.index(third)] if "[SM] Initializing -> Disconnected" in line][-1]
        assertWait(max(arrival, ended, key=log_seconds), third, 5, 2)

    def wait_text(self, control_id, text, timeout=15):
        deadline = time.time() + timeout
        while self.text(control_id)["text"] != text and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.text(control_id)["text"], text)

    def test_discovery_test_cycles_its_scenarios(self):
        self.start("--discovery-test", settle_line=None)
        scenarios = [("No device, no driver", "No scanner connected"),
                     ("Device found (F235), no driver", "Scanner detected \u2014 install driver"),
                     ("WinUSB connects successfully", "Scanner connected"),
                     ("Kernel driver fallback", "Scanner connected")]
        times = []
        for name, label in scenarios:
            self.program.wait_line("[TEST] Simulating scenario: " + name, timeout=15)
            times.append(time.time())
            self.wait_text(106, label)
        for a, b in zip(times, times[1:]):
            self.assertAlmostEqual(b - a, 10, delta=2)
        self.assertFalse(self.has_line("[DISCOVERY]"), "no discovery runs in the test mode")

    def test_a_failed_attempt_says_what_it_found_and_a_connection_replaces_it(self):
        # Under Wine no scanner is plugged in: the label says so rather than only "disconnected".
        self.start()
        self.wait_text(106, "No scanner connected")
        self.close_and_wait()
        self.start_replay()
        self.assertEqual(self.text(106)["text"], "Scanner connected")

    def test_why_box_explains_the_last_discovery(self):
        self.start()
        self.probe("command", 205)
        dialogs = self.wait_dialogs()
        self.assertEqual([d["title"] for d in dialogs], ["Why is the scanner disconnected?"])
        # Modal and held: the dialog watcher leaves the box alone while nothing is connected.
        time.sleep(0.5)
        self.assertEqual(len(self.probe("dialogs")["dialogs"]), 1)
        self.probe("post-to", dialogs[0]["hwnd"], WM_CLOSE, 0, 0)
        self.assertEqual(self.wait_dialogs(gone=True), [])


class Keys(WindowTest):
    def test_toggles_and_film_types(self):
        self.start_replay()
        self.assertTrue(self.has_line("[AUDIO] Buffers: 12 states, 22 triggers, 19 chords"), "sound feedback ready")
        check = lambda control_id: lambda: self.text(control_id)["check"]  # noqa: E731
        self.key(ord("U"))
        self.assertEqual((self.settled(check(126), 1), reg_query(PREFERENCES, "AudioMuted")), (1, "0x1"))
        self.key(ord("U"))
        self.assertEqual((self.settled(check(126), 0), reg_query(PREFERENCES, "AudioMuted")), (0, "0x0"))
        self.key(ord("A"))
        self.assertEqual(self.settled(check(137), 0), 0)
        self.key(ord("A"), "sys")
        self.assertEqual(self.settled(check(137), 1), 1)
        checks = lambda: [self.text(r)["check"] for r in (161, 162, 163, 164)]  # noqa: E731
        for key, value, radio in ((ord("L"), 2, 162), (ord("B"), 4, 163), (ord("1"), 8, 164), (ord("N"), 1, 161)):
            self.key(key)
            radios = [1 if r == radio else 0 for r in (161, 162, 163, 164)]
            self.assertEqual(self.settled(checks, radios), radios)
            self.assertEqual(reg_query(PREFERENCES, "FilmColor"), "0x%x" % value)
        # Keys reach the commands whatever control has the focus: sent to the Scan button, handled by the window.
        self.key(ord("U"), "to=101")
        self.assertEqual(self.settled(check(126), 1), 1)
        # P is the Output button's command: the folder chooser opens; cancelled, it leaves the output folder as it was
        # and the window takes keys again.
        before = self.text(132)["text"]
        self.key(ord("P"))
        dialogs = self.wait_dialogs(timeout=15)
        self.assertEqual(len(dialogs), 1, dialogs)
        self.probe("post-to", dialogs[0]["hwnd"], WM_COMMAND, IDCANCEL, 0)
        self.assertEqual(self.wait_dialogs(gone=True, timeout=15), [])
        self.assertEqual(self.text(132)["text"], before)
        self.assertFalse(self.has_line("[SETTINGS] Output directory:"))
        # The chooser runs on a thread of its own and the window waits for it a moment after the chooser's window is
        # gone: a key sent right away, in that moment, still reaches the window's commands.
        self.key(ord("U"))
        self.assertEqual(self.settled(lambda: self.text(126)["check"], 0), 0)

    def test_notes_output_path_and_credits_open_over_the_window(self):
        self.start_replay()
        # Focus in the notes or output-path field opens its editor; Escape closes it and leaves the field as it was.
        for field, class_name in ((135, "NotesModalClass"), (132, "OutputPathModalClass")):
            before = self.text(field)["text"]
            self.probe("command", field, EN_SETFOCUS)
            editors = self.wait_dialogs(class_name=class_name)
            self.assertEqual([e["visible"] for e in editors], [True], class_name)
            self.probe("post-to", editors[0]["hwnd"], WM_KEYDOWN, VK_ESCAPE, 0)
            self.assertEqual(self.wait_dialogs(gone=True, class_name=class_name), [], class_name)
            self.assertEqual(self.text(field)["text"], before)
        # About opens the credits over the window; a key closes them.
        self.probe("command", 141)
        credits = self.wait_dialogs(class_name="DemoCreditsClass")
        self.assertEqual(len(credits), 1)
        self.probe("post-to", credits[0]["hwnd"], WM_KEYDOWN, VK_ESCAPE, 0)
        self.assertEqual(self.wait_dialogs(gone=True, class_name="DemoCreditsClass"), [])
        self.key(ord("U"))
        self.assertEqual(self.settled(lambda: self.text(126)["check"], 1), 1)

    def test_the_film_message_returns_when_a_save_ends(self):
        # An output folder of its own: no full roll of an earlier test is found.
        reg_set(PREFERENCES, "OutputDirectory", windows_path(tempfile.mkdtemp(dir=SCRATCH)) + "\\")
        self.start_replay()
        self.key(ord("R"), "shift")
        self.program.wait_line("[UI] Film message: No fullroll TIFF found")
        for index in range(3):
            self.probe("post", WM_SAVE_PROGRESS, index, 3)
        self.program.wait_line("[SAVE] Progress: frame 3/3")
        self.assertEqual(self.text(107)["text"], "Saving 1 remaining")
        mark = len(self.lines())
        self.probe("post", WM_SAVE_DONE, 1, 0)
        self.program.wait_line("[SAVE] Done: success=True", since=mark)
        self.assertEqual(self.text(107)["text"], "No fullroll TIFF found")
        self.assertTrue(any(line.endswith("[UI] Film message: No fullroll TIFF found") for line in self.lines()[mark:]))
        # What was shown after the save's last progress text stays: a scan started meanwhile keeps its "WAIT".
        mark = len(self.lines())
        self.probe("post", WM_SAVE_PROGRESS, 0, 1)
        self.program.wait_line("[SAVE] Progress: frame 1/1", since=mark)
        self.key(ord("S"))
        self.program.wait_line("[UI] Film message: WAIT", since=mark)
        self.probe("post", WM_SAVE_DONE, 1, 0)
        self.program.wait_line("[SAVE] That run was not the scan's; the scan goes on", since=mark)
        self.assertEqual(self.text(107)["text"], "WAIT")
        self.key(VK_ESCAPE)
        self.program.wait_line("[SCAN] Cancel requested, stopping scan", since=mark)

    def test_manual_eject_and_the_jog_keys(self):
        self.start("--replay=" + self.replay_file(), settle_line="[CONN] Connected (Replay)")
        self.key(ord("M"))
        # M does nothing without a scanner: what the connection did shows why it was not taken.
        state = lambda: (self.text(116)["check"], self.text(112)["enabled"], self.text(113)["enabled"])  # noqa: E731
        self.assertEqual(self.settled(state, (1, True, True)), (1, True, True),
                         "\n".join(line for line in self.lines() if "[CONN]" in line or "[SM]" in line))
        self.key(VK_RIGHT, "down")
        self.program.wait_line("[SM] Ready -> ReadyMotorRight (trigger=MotorRightStart)")
        self.key(VK_RIGHT, "down", "repeat")
        self.key(VK_SHIFT, "down")
        self.program.wait_line("[SM] ReadyMotorRight -> ReadyMotorRightFast (trigger=MotorSpeedUp)")
        self.key(VK_SHIFT, "up")
        self.program.wait_line("[SM] ReadyMotorRightFast -> ReadyMotorRight (trigger=MotorSpeedDown)")
        self.key(VK_RIGHT, "up")
        self.program.wait_line("[SM] ReadyMotorRight -> Ready (trigger=MotorStop)")
        self.assertEqual(sum("-> ReadyMotorRight (trigger=MotorRightStart)" in l for l in self.lines()), 1)
        # Left with Shift held starts fast at once; letting Shift go slows down, letting the arrow go stops.
        self.key(VK_LEFT, "down", "shift")
        self.program.wait_line("[SM] Ready -> ReadyMotorLeft (trigger=MotorLeftStart)")
        self.program.wait_line("[SM] ReadyMotorLeft -> ReadyMotorLeftFast (trigger=MotorSpeedUp)")
        self.program.wait_line("[SM] ReadyMotorLeftFast -> ReadyMotorLeft (trigger=MotorSpeedDown)")
        self.key(VK_LEFT, "up")
        self.program.wait_line("[SM] ReadyMotorLeft -> Ready (trigger=MotorStop)")

    def test_manual_eject_needs_a_scanner(self):
        self.start()
        self.key(ord("M"))
        self.key(ord("M"), "sys")
        self.assertEqual(self.text(116)["check"], 0)

    def test_scan_cancel_reset_and_reprocess(self):
        # An empty output folder of its own: the default one may hold the rolls of earlier tests (a cancelled scan
        # leaves one there), and Shift+R would find them.
        reg_set(PREFERENCES, "OutputDirectory", windows_path(tempfile.mkdtemp(dir=SCRATCH)) + "\\")
        self.start("--replay=" + self.replay_file(), settle_line="[CONN] Connected (Replay)")
        self.key(ord("S"))
        self.program.wait_line("[STATUS] Scanner still warming up, please wait...")
        self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=60)
        self.key(ord("R"))
        self.program.wait_line("[RESET] GetAndClearLastError -> 0x00000000")
        self.key(ord("R"), "shift")
        self.program.wait_line("[REPROCESS] No fullroll TIFF found in output directory")
        self.program.wait_line("[UI] Film message: No fullroll TIFF found")
        self.key(ord("S"))
        self.program.wait_line("[SCAN] GetAndClearLastError -> 0x00000000")
        self.program.wait_line("[SM] Ready -> WarmingUp (trigger=ScanPressed)")
        self.program.wait_line("[SCAN] StartScan(2, ColorNegative, 0x200008) [filmColor=ColorNegative]...")
        self.key(ord("R"), "shift")
        self.program.wait_line("[REPROCESS] Busy, ignoring Shift+R")
        self.key(VK_ESCAPE)
        self.program.wait_line("[SCAN] Cancel requested, stopping scan")
        self.program.wait_line("[STATUS] Cancelling...")


class Pictures(WindowTest):
    def led_pixels(self, lit, face):
        """The LED by its rule, restated here: 14 x 14 (r, g, b) rows."""
        lamp = (255, 160, 0) if lit else (35, 30, 25)
        rows = []
        for y in range(14):
            row = []
            for x in range(14):
                dx, dy = x - 6.5, y - 6.5
                d2 = dx * dx + dy * dy
                if d2 < 20.25:
                    row.append((255, 220, 80) if lit and d2 < 6.25 and dx < 0.5 and dy < 0.5 else lamp)
                elif d2 < 38.44:
                    grey = int(50 + 15 * (math.sqrt(d2) - 4.5))
                    row.append((grey, grey, grey))
                else:
                    row.append(face)
            rows.append(row)
        return rows

    def assert_led(self, shot_name, lit):
        shot = self.screenshot(shot_name)
        x0, y0 = self.client_origin()
        face = shot.pixel(x0 + 5, y0 + 5)  # the window background, COLOR_BTNFACE
        expected = os.path.join(ARGS.out, shot_name + "-expected.ppm")
        write_ppm(expected, self.led_pixels(lit, face))
        crop = os.path.join(ARGS.out, shot_name + "-led.png")
        subprocess.run(["convert", os.path.join(ARGS.out, shot_name + ".bmp"), "-crop",
                        "14x14+%d+%d" % (x0 + 548, y0 + 10), "+repage", crop], check=True)
        result = subprocess.run(["compare", "-metric", "AE", crop, expected, "null:"], capture_output=True,
                                text=True)
        self.assertEqual(result.stderr.strip(), "0", "pixels differing from the LED rule")

    def test_eject_led_lit_while_saving_and_dark_when_ready(self):
        self.start_replay()
        self.key(ord("S"))
        self.program.wait_line("[SM] Ready -> WarmingUp (trigger=ScanPressed)")
        self.probe("post", WM_COM_EVENT, 12, 5)   # film data arrived
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)")
        self.probe("post", WM_FILM_ENDED, 0, 0)
        self.program.wait_line("[SM] Scanning -> Saving (trigger=ScanFinishedClean)")
        self.assert_led("led-lit", True)
        self.probe("post", WM_SAVE_DONE, 1, 3)    # the end of the first scan's own files: run 1, ends a scan
        self.program.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)")
        self.probe("post", WM_COM_EVENT, 12, 0)   # the film was taken out
        self.program.wait_line("[SM] ScanComplete -> Ready (trigger=FilmRemoved)")
        self.assert_led("led-dark", False)

    def test_emulsion_warning(self):
        self.start_replay()
        self.probe("post", WM_COM_EVENT, 13, 0x30000000)
        self.program.wait_line("[EVENT] Orientation: tailFirst=True emulsionDown=True")
        self.assertEqual((self.text(143)["visible"], self.text(160)["text"], self.text(160)["visible"]),
                         (True, "EMULSION WRONG WAY", True))
        shot = self.screenshot("emulsion")
        x0, y0 = self.client_origin()
        picture = shot.region(x0 + 200, y0 + 2, 48, 48)
        self.assertGreater(len({p for row in picture for p in row}), 4, "a picture, not a plain area")
        self.key(ord("R"))
        shown = lambda: (self.text(143)["visible"], self.text(160)["visible"])  # noqa: E731
        self.assertEqual(self.settled(shown, (False, False)), (False, False))

    def strip(self, name):
        shot = self.screenshot(name)
        x0, y0 = self.client_origin()
        return shot.region(x0 + 370, y0 + 76, 181, 32)

    def test_film_strip_scrolls_with_the_motor_and_shows_the_film_type(self):
        self.start_replay()
        still = self.strip("strip-still")
        time.sleep(0.5)
        self.assertEqual(self.strip("strip-still-2"), still, "no motor, no scan: the strip stands")
        self.key(ord("M"))
        self.key(VK_RIGHT, "down")
        self.program.wait_line("[SM] Ready -> ReadyMotorRight (trigger=MotorRightStart)")
        moved = self.strip("strip-moving")
        self.key(VK_RIGHT, "up")
        time.sleep(0.3)
        # Running right the picture moves right by 4 pixels a tick: some shift s (a multiple of 4) maps the still
        # strip onto the moved one.
        shifts = [s for s in range(0, 32) if all(row2[s:] == row1[:181 - s] for row1, row2 in zip(still, moved))]
        self.assertTrue(shifts, "the moved strip is no shifted copy of the still one")
        self.assertTrue(all(s % 4 == 0 for s in shifts), shifts)
        self.assertNotEqual(shifts, [0])
        self.key(ord("B"))
        # The key sets the film type at once; the strip shows it from the window's next paint, which on a busy
        # machine can come after the first picture taken here. The film base is the strip's commonest colour: where
        # the strip stopped decides whether a given pixel shows base, a frame or a sprocket hole.
        deadline = time.time() + 10
        while True:
            base = collections.Counter(p for row in self.strip("strip-bw") for p in row).most_common(1)[0][0]
            if base[0] == base[1] == base[2] or time.time() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(base[0], base[1])
        self.assertEqual(base[1], base[2])


class Exit(WindowTest):
    def test_closing_during_a_save_ends_cleanly_and_reports_only_whole_frames(self):
        out = tempfile.mkdtemp(dir=SCRATCH, prefix="out-")
        folder = os.path.join(out, "2026-05-01-195447")
        os.makedirs(folder)
        roll = os.path.join(folder, "fullroll-2026-05-01-195447.tif")
        write_roll_tiff(roll, 15000, 1200)
        reg_set(PREFERENCES, "OutputDirectory", windows_path(out) + "\\")
        self.start()
        # Every core busy, as when other work shares the machine: the frames in flight then take far longer than
        # the exit's bound, which the save must still keep.
        with busy_cores():
            self.key(ord("R"), "shift")
            self.program.wait_line("[SAVE] Progress: frame 1/", timeout=180)
            closed = time.time()
            self.probe("close")
            self.program.process.wait(timeout=60)
            took = time.time() - closed
            self.assertEqual(self.program.wait(timeout=60), 0)
        self.program.wait_line("Exiting.", timeout=5)
        stopped = [line for line in self.lines() if "stopped by the program's exit" in line]
        print("closed during the save on %d busy cores: ended after %.1f s, %d frames stopped" %
              (os.cpu_count() or 1, took, len(stopped)))
        self.assertFalse(self.has_line("[EXIT] Background threads still running"), "\n".join(self.lines()[-40:]))
        # The frames in flight when the window closes stop before their positives; with every core saving, all of a
        # short roll's frames may have been saved already, and then the save ends as done.
        ended = self.program.wait_line(lambda line: "[SAVE] Cancelled after " in line or "[SAVE] Done! Saved " in line,
                                       timeout=5)
        saved = int(re.search(r"(?:Cancelled after|Done! Saved) (\d+)", ended).group(1))
        self.assertGreaterEqual(saved, 1)
        jpegs = sorted(os.listdir(os.path.join(folder, "positive_JPEG")))
        tiffs = sorted(os.listdir(os.path.join(folder, "positive_TIFF")))
        self.assertEqual((len(jpegs), len(tiffs)), (saved, saved))
        for name in jpegs:
            subprocess.run(["djpeg", "-outfile", os.devnull, os.path.join(folder, "positive_JPEG", name)],
                           check=True, capture_output=True)
        for name in tiffs:
            subprocess.run(["tiffinfo", os.path.join(folder, "positive_TIFF", name)], check=True,
                           capture_output=True)


@contextlib.contextmanager
def busy_cores():
    """One process spinning on each core while the block runs."""
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def write_roll_tiff(path, width, height):
    """A plain full-roll TIFF (16-bit RGB, little-endian, one strip) of stripes across the film: no frame gaps, so
    the save falls back to fixed-width tiles."""
    row = bytearray()
    for x in range(width):
        level = 8000 + (x * 37) % 30000
        row += struct.pack("<HHH", level, level // 2, level // 3)
    data = bytes(row) * height
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, 0), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 0), (277, 3, 1, 3), (278, 4, 1, height), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bits_offset = ifd_offset + ifd_size
    data_offset = bits_offset + 6
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_offset
        if tag == 273:
            value = data_offset
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += struct.pack("<HHH", 16, 16, 16)
    with open(path, "wb") as f:
        f.write(out)
        f.write(data)


if __name__ == "__main__":
    run_window_tests("window tests", globals())
