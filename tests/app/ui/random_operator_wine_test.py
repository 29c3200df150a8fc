#!/usr/bin/env python3
"""An impatient operator at random: the real PakonScan.exe under Wine on the replay of a synthesised roll, driven
through window-probe.exe by a seeded generator of operator actions (S, Esc, Shift+R, E, the film type, the notes,
the output path and output folder dialogs, "?", close and restart, close while a roll's frame save waits) with random
pauses. After every step it checks that the program is alive, that its window answers within the bound, that the
state machine met no trigger it does not take, that every scan the log calls complete left whole full-roll files,
that every roll folder the log calls saved holds the frames the roll's truth has (when the roll was whole and saved
as colour negative), that no file reported complete is short, that every frame save still waiting at an exit is
reported and noted in its roll folder and named by the next start, and that the program exits within its bound. A
failure prints the seed and the last 40 actions; the same seed replays the same actions.

The same operator also works the simulated USB scanner (--road usb: the stand-in "winusb.dll" and "setupapi.dll"
in the prefix, as the USB road's tests install them) and the stand-in COM server (--road com, registered as the
COM road's tests do); there a scan saves its frames itself, so the roll is checked when the scan is complete.

  random_operator_wine_test.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --out DIR
                               [--seed N ...] [--seconds S] [--answer-bound S]
                               [--road replay|usb|com] [--standin DIR|standin_tlx.dll] [--imaging PakonIMAu.dll]
"""
import argparse
import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "probe"))
import com_road_wine_test as com_road  # noqa: E402
import main_window_wine_test as window  # noqa: E402
import usb_road_wine_test as usb_road  # noqa: E402
from probe import Probe, Program, Session, log_seconds, windows_path  # noqa: E402
from scan_cycle_wine_test import tiff_info  # noqa: E402

PREFERENCES = r"HKCU\SOFTWARE\Norvale"
INSTALLATION = r"HKCU\SOFTWARE\Merrow\NORVALEDEVEREZ\SCANNER"
WM_NULL, WM_CLOSE, WM_COMMAND, WM_DEVICECHANGE = 0x0, 0x10, 0x111, 0x219
VK_ESCAPE = 0x1B
EN_SETFOCUS = 0x100
KEEP_FOLDERS = 3
EXIT_BOUND = 10 + 50     # the program's own bound for its threads, and Wine's slack on a loaded machine
FILM_KEYS = {"N": 1, "L": 2, "B": 4, "1": 8}
FILM_RADIOS = {161: 1, 162: 2, 163: 4, 164: 8}
# Action, weight.
ACTIONS = [("scan", 8), ("escape", 3), ("reprocess", 3), ("e", 1), ("film", 2), ("notes", 1), ("output_path", 1),
           ("output_folder", 1), ("why", 1), ("restart", 1), ("quick_restart", 1), ("wait", 4),
           ("exit_while_waiting", 2)]
# The note a frame save still waiting at the exit leaves in its roll folder, and how many of the newest scan folders
# the next start looks into.
NOT_SAVED_NOTE = "frames-not-saved.txt"
RECOVERY_FOLDERS = 5


class Failure(Exception):
    pass


def roll_truth(folder):
    with open(os.path.join(folder, "truth.json")) as f:
        truth = json.load(f)
    raw = truth.get("raw")
    return {"folder": folder, "frames": len(truth["frames"]),
            "film_rows": raw["film_end_readout"] - raw["film_start_readout"] if raw else None}


class ReplayRoad:
    """The replay of a synthesised roll's raw recording."""
    connected = "[CONN] Connected (Replay)"
    row_slack = 3
    saves_in_scan = False

    def __init__(self, args, session, scratch):
        self.roll = roll_truth(make_roll(args.synth, os.path.join(scratch, "roll")))

    def program(self, session, exe):
        return Program(session, exe, "--replay=" + windows_path(os.path.join(self.roll["folder"], "raw-sensor.bin")))

    def close(self, session):
        pass


class UsbRoad:
    """The simulated scanner behind the stand-in USB libraries, with its firmware sent at every start."""
    connected = "[CONN] Connected ("
    row_slack = 3 + 16    # the capture's drain sees the film some 15 rows longer than the replay does
    saves_in_scan = False

    def __init__(self, args, session, scratch):
        usb_road.STANDIN, usb_road.SYNTH = args.standin, args.synth
        self.roll = roll_truth(usb_road.make_roll(os.path.join(scratch, "roll")))
        self.scratch = scratch
        self.devices = None
        usb_road.install_standins()
        usb_road.write_firmware()

    def program(self, session, exe):
        # Each copy meets a scanner of its own, fresh from the factory (no device files of the last copy).
        if self.devices:
            shutil.rmtree(self.devices, ignore_errors=True)
        self.devices = tempfile.mkdtemp(dir=self.scratch, prefix="devices-")
        config = os.path.join(self.devices, "usb-sim.txt")
        roll = self.roll["folder"]
        with open(config, "w") as f:
            f.write("boot=1\ndevices=%s\njournal=%s\nstream=%s\ndark=%s\nflat=%s\nfault=none\n" % (
                windows_path(self.devices), windows_path(os.path.join(self.devices, "journal.json")),
                windows_path(os.path.join(roll, "raw-sensor.bin")), windows_path(os.path.join(roll, "dark.bin")),
                windows_path(os.path.join(roll, "calibration.bin"))))
        env = dict(session.env)
        overrides = env.get("WINEDLLOVERRIDES", "")
        env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "setupapi,winusb=n"
        env["NORVALE_USB_SIM"] = windows_path(config)
        return Program(types.SimpleNamespace(env=env), exe)

    def close(self, session):
        usb_road.remove_standins()


class ComRoad:
    """The stand-in of the vendor's COM server, holding a synthesised roll; the scan's end saves the frames."""
    connected = "[DISCOVERY] Connected via Kernel (COM)"
    row_slack = None
    saves_in_scan = True

    def __init__(self, args, session, scratch):
        self.standin = args.standin
        self.roll = roll_truth(com_road.make_roll(args.synth, os.path.join(scratch, "roll")))
        self.server = com_road.install_server(session, args.standin, args.imaging)
        com_road.write_control(self.server, self.roll["folder"])

    def program(self, session, exe):
        return Program(session, exe)

    def close(self, session):
        com_road.remove_server(session, self.standin, self.server)
        session.reg("delete", INSTALLATION, "/f")


ROADS = {"replay": ReplayRoad, "usb": UsbRoad, "com": ComRoad}


def unix_path(path):
    """A Z: path of the program as a path here."""
    return path[2:].replace("\\", "/") if path[:2].upper() == "Z:" else path


class Operator:
    def __init__(self, seed, args, session, road, out):
        self.seed = seed
        self.args = args
        self.session = session
        self.random = random.Random(seed)
        self.out = out
        self.road = road
        self.frames = road.roll["frames"]
        self.film_rows = road.roll["film_rows"]
        self.history = collections.deque(maxlen=40)
        self.figures = collections.Counter()
        # The most frames a save has written into each roll folder: a later save of the same roll that finds fewer
        # frames (another film type, say) writes its own over theirs by name and leaves the rest as they were.
        self.most_saved = {}
        self.probe = Probe(session, args.probe)
        self.program = None
        self.film_changes = []        # (output line index, film type) of this copy
        self.seen = 0
        self.scan_corrected = None
        self.last_save_done = None
        self.pending_roll = None      # of the newest "Saved N frames": (N, its run's reading line, its end line)
        self.run_ended = 0            # output line where the pipeline logged the end of its newest run
        self.last_reading = 0
        self.complete_folders = set()
        self.in_use = set()           # scan folders a frame save runs on or waits for
        self.noted = set()            # roll folders whose frame save waited at the last copy's exit
        self.running_save = None
        self.ending_save = None
        self.slowest_answer = 0.0

    # The program.
    def keep_log(self, program):
        """With --logs, each copy's whole output goes there when it has ended, for the story of a run."""
        if self.args.logs and program:
            self.figures["copies"] += 1
            name = "seed-%d-copy-%03d.txt" % (self.seed, self.figures["copies"])
            with open(os.path.join(self.args.logs, name), "w") as f:
                f.write("\n".join(program.output()) + "\n")

    def start(self):
        self.program = self.road.program(self.session, self.args.exe)
        self.seen = 0
        self.film_changes = [(0, 1)]  # each copy starts on colour negative
        self.in_use = set()           # the rolls the last copy left waiting are named by check_noted
        self.scan_corrected = None
        self.last_save_done = None
        self.pending_roll = None
        self.run_ended = 0
        self.scan_started = 0
        # A probe that has lost sight of the desktop is replaced by the lookup itself (Probe).
        answer = self.program.find_window(self.probe, "PakonScannerClass", 90000, check=False, timeout=200)
        if not answer.get("ok"):
            lines = self.program.output()
            if any("Existing instance is current" in line for line in lines):
                # The last copy still had its window: this one gave way. Once the last is gone, start again.
                self.program.wait(timeout=EXIT_BOUND)
                return self.start()
            raise Failure("no window after start: %s; %s" % (answer.get("error"), self.missing_window()))
        self.wait_line(self.road.connected, 120)
        events = os.path.join(self.log_dir, "events.txt")
        deadline = time.time() + 20
        while time.time() < deadline:
            with open(events, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if "PAKON SCANNER CONTROLLER" in text and "Window created. Running message loop..." in text:
                break
            time.sleep(0.5)
        else:
            raise Failure("events.txt of the new copy lacks its first lines")

    def missing_window(self):
        """What a lookup by class misses: whether the program says it made its window, the top-level windows this
        probe enumerates, and whether a probe started now finds the window."""
        created = any("Window created. Running message loop..." in line for line in self.program.output())
        windows = self.probe("windows", check=False).get("windows") or []
        fresh = Probe(self.session, self.args.probe)
        try:
            again = fresh("find", "PakonScannerClass", 2000, check=False)
        finally:
            fresh.close()
        return "program made its window: %s, alive: %s; top-level windows: %s; a new probe's lookup: %s" % (
            created, self.program.process.poll() is None,
            [(w["class"], w["pid"], w["title"], w["visible"]) for w in windows], again)

    def wait_line(self, text, timeout):
        return self.program.wait_line(text, timeout=timeout, since=0,
                                      nudge=lambda: self.probe("post", WM_DEVICECHANGE, 7, 0, check=False))

    def close(self, wait=True):
        process = self.program.process
        if process.poll() is not None:
            raise Failure("the program had already ended (code %s)" % process.poll())
        self.probe("close", check=False)
        if not wait:
            return
        self.wait_exit()

    def wait_exit(self):
        start = time.time()
        try:
            code = self.program.wait(timeout=EXIT_BOUND)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not exit within %d s" % EXIT_BOUND)
        self.keep_log(self.program)
        self.check_output()
        self.noted = self.exit_report(self.program)
        if code != 0:
            raise Failure("exit code %d" % code)
        if not any(line.startswith("Exiting.") or line.endswith(" Exiting.") for line in self.program.output()):
            raise Failure("no \"Exiting.\" line")
        self.figures["slowest exit s"] = max(self.figures["slowest exit s"], round(time.time() - start, 1))

    # Actions.
    def key(self, vk, *flags):
        self.probe("key", vk, *flags, check=False)

    def close_dialogs(self, class_name):
        for _ in range(20):
            dialogs = self.probe("dialogs", class_name, check=False).get("dialogs") or []
            if not dialogs:
                return
            for dialog in dialogs:
                self.probe("post-to", dialog["hwnd"], WM_CLOSE, 0, 0, check=False)
            time.sleep(0.25)
        raise Failure("a %s window of the program would not close" % class_name)

    def popup(self, open_step, class_name):
        open_step()
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.probe("dialogs", class_name, check=False).get("dialogs"):
                break
            time.sleep(0.1)
        time.sleep(self.random.uniform(0, 1.5))
        self.close_dialogs(class_name)

    def act(self, action):
        if action == "scan":
            self.key(ord("S"))
        elif action == "escape":
            self.key(VK_ESCAPE)
        elif action == "reprocess":
            self.key(ord("R"), "shift")
        elif action == "e":
            self.key(ord("E"))
        elif action == "film":
            control = self.random.choice(sorted(FILM_RADIOS))
            if self.random.random() < 0.5 or not self.probe("text", control, check=False).get("enabled"):
                letter = self.random.choice(sorted(FILM_KEYS))
                self.key(ord(letter))
                film = FILM_KEYS[letter]
            else:
                self.probe("click", control, check=False)
                film = FILM_RADIOS[control]
            # Back to colour negative more often than not: the roll's truth holds for colour negative frames.
            if self.random.random() < 0.5:
                self.key(ord("N"))
                film = 1
            self.film_changes.append((len(self.program.output()), film))
        elif action == "notes":
            self.popup(lambda: self.probe("command", 135, EN_SETFOCUS, check=False), "NotesModalClass")
        elif action == "output_path":
            self.popup(lambda: self.probe("command", 132, EN_SETFOCUS, check=False), "OutputPathModalClass")
        elif action == "output_folder":
            self.popup(lambda: self.key(ord("P")), "#32770")
        elif action == "why":
            self.popup(lambda: self.probe("command", 205, check=False), "#32770")
        elif action in ("restart", "quick_restart"):
            self.figures["restarts"] += 1
            if action == "restart":
                self.close()
                time.sleep(self.random.uniform(0, 2))
                self.start()
                self.check_noted()
            else:
                # The new copy starts as soon as the window is gone, while the last may still be in its exit wait.
                self.check_output()
                old = self.program
                self.close(wait=False)
                self.probe("wait-gone", 60000, check=False, timeout=90)
                closed = time.time()
                self.start()
                try:
                    code = old.wait(timeout=max(1, EXIT_BOUND - (time.time() - closed)))
                except subprocess.TimeoutExpired:
                    raise Failure("the last copy did not exit within %d s of its window closing" % EXIT_BOUND)
                self.keep_log(old)
                self.noted = self.exit_report(old)
                self.check_noted()
                tail = [line for line in old.output() if "[SM] Unhandled" in line]
                if code != 0 or tail or not any(line.endswith("Exiting.") for line in old.output()):
                    raise Failure("the last copy ended badly: code %s, %s" % (code, tail))
        elif action == "wait":
            time.sleep(self.random.uniform(2, 10))
        elif action == "exit_while_waiting":
            # Closing while a roll's frame save waits for the run in progress; with none waiting, one more scan
            # makes it likelier (the operator scans the next roll while the last one's frames are saved).
            if self.waiting_saves(self.program.output()):
                self.figures["exits while a save waited"] += 1
                self.close()
                self.start()
                self.check_noted()
            else:
                self.key(ord("S"))

    def pause(self):
        roll = self.random.random()
        if roll < 0.7:
            time.sleep(self.random.uniform(0, 1))
        elif roll < 0.95:
            time.sleep(self.random.uniform(1, 5))
        else:
            time.sleep(self.random.uniform(5, 15))

    # Frame saves waiting at the exit.
    @staticmethod
    def waiting_saves(lines):
        """The full rolls (the program's paths) whose frame save the log shows waiting and not yet started."""
        waiting = []
        for line in lines:
            text = line.split(" ", 1)[1] if " " in line else line
            if text.startswith("[AUTO] Another save is still running; the frame save of "):
                path = text.split(" the frame save of ", 1)[1].rsplit(" follows it", 1)[0]
                if path not in waiting:
                    waiting.append(path)
            elif text.startswith("[AUTO] Starting frame detection + save from "):
                path = text.split(" from ", 1)[1]
                if path in waiting:
                    waiting.remove(path)
        return waiting

    def exit_report(self, program):
        """A copy that has ended: every frame save that waited at its exit has its line and the note in its roll
        folder. Returns the noted roll folders."""
        lines = program.output()
        reported = {}
        for line in lines:
            text = line.split(" ", 1)[1] if " " in line else line
            match = re.match(r"\[AUTO\] Frame save of (.+) not started: the program is closing", text)
            if match:
                reported[match.group(1)] = self.folder_of(match.group(1))
        missing = [path for path in self.waiting_saves(lines) if path not in reported]
        if missing:
            raise Failure("frame saves waiting at the exit without a report: %s" % missing)
        for path, folder in reported.items():
            # A roll queued behind others is not kept from pruning; a folder that is gone needs no note.
            if os.path.isdir(folder) and not os.path.isfile(os.path.join(folder, NOT_SAVED_NOTE)):
                raise Failure("no note of the unsaved frames in " + folder)
        if reported:
            self.figures["frame saves noted at an exit"] += len(reported)
        return set(reported.values())

    def check_noted(self):
        """The new copy names every noted roll among the scan folders it looks into, and saves it on Shift+R."""
        if not self.noted:
            return
        self.wait_line("[RECOVERY] Crash recovery complete", 120)
        named = set()
        for line in self.program.output():
            text = line.split(" ", 1)[1] if " " in line else line
            if text.startswith("[RECOVERY] Frame save did not finish in "):
                named.add(os.path.normpath(unix_path(text[len("[RECOVERY] Frame save did not finish in "):]
                                                     .split(": ", 1)[0])))
        folders = sorted(os.path.join(self.out, name) for name in os.listdir(self.out)
                         if os.path.isdir(os.path.join(self.out, name)))[-RECOVERY_FOLDERS:]
        for folder in self.noted:
            if folder in map(os.path.normpath, folders) and folder not in named:
                raise Failure("the next start did not name the roll whose frame save waited: " + folder)
        # Shift+R saves these first: they stay until this copy ends.
        self.in_use |= self.noted
        self.noted = set()

    # Checks.
    def check(self):
        if self.program.process.poll() is not None:
            raise Failure("the program ended by itself (code %s)" % self.program.process.poll())
        start = time.time()
        answer = self.probe("send", WM_NULL, 0, 0, check=False, timeout=60)
        end = time.time()
        elapsed = end - start
        if answer.get("ok") and elapsed > self.args.answer_bound:
            shell = self.shell_seconds(start, end)
            print("the window answered in %.1f s, %.1f s of it in the shell opening a roll folder"
                  % (elapsed, shell), file=sys.stderr)
            elapsed -= shell
        self.slowest_answer = max(self.slowest_answer, elapsed)
        if not answer.get("ok") or elapsed > self.args.answer_bound:
            raise Failure("the window did not answer within %.1f s (%.1f s: %s)" %
                          (self.args.answer_bound, elapsed, answer.get("error", "answered late")))
        self.close_shell_windows()
        self.check_output()
        self.prune()

    def shell_seconds(self, start, end):
        """The seconds between start and end (the machine's clock) that the window spent in the shell opening a
        saved roll's folder, by the program's own time stamps: from the line before "[SAVE] Roll folder opened" (or
        "not opened") to that line. The shell waits there until the folder's window is ready, which on a loaded
        machine was seen to take seconds; the window answers nothing meanwhile, as the shell call is its own."""
        try:
            line = self.wait_line(lambda line: " [SAVE] Roll folder " in line and (log_seconds(line) or 0) >= start, 5)
        except AssertionError:
            return 0.0
        lines = self.program.output()
        index = lines.index(line)
        began = log_seconds(lines[index - 1]) if index > 0 else None
        return 0.0 if began is None else max(0.0, min(end, log_seconds(line)) - max(start, began))

    def prune(self):
        """A scan folder holds some 400 MB: all but the newest few are removed once no frame save uses them (the
        program's reprocess takes the newest full roll)."""
        folders = sorted(os.path.join(self.out, name) for name in os.listdir(self.out)
                         if os.path.isdir(os.path.join(self.out, name)))
        for folder in folders[:-KEEP_FOLDERS]:
            if os.path.normpath(folder) not in self.in_use:
                shutil.rmtree(folder, ignore_errors=True)
                self.complete_folders.discard(os.path.normpath(folder))

    def close_shell_windows(self):
        """Each saved roll opens its folder in a window of the shell; they are closed so they do not pile up."""
        for _ in range(10):
            if not self.probe("find", "ExplorerWClass", 0, check=False).get("ok"):
                break
            self.probe("close", check=False)
            time.sleep(0.2)
        self.probe("find", "PakonScannerClass", 5000, check=False)

    def film_at(self, index):
        film = 1
        for at, value in self.film_changes:
            if at <= index:
                film = value
        return film

    def check_output(self):
        lines = self.program.output()
        for index in range(self.seen, len(lines)):
            line = lines[index]
            text = line.split(" ", 1)[1] if " " in line else line
            if text.startswith("[SM] Unhandled"):
                raise Failure("state machine: " + text)
            if text.endswith("-> WarmingUp (trigger=ScanPressed)"):
                self.figures["scans"] += 1
                self.scan_corrected = None
                self.scan_started = index
            elif text.startswith("[PakonScan] Corrected RGB saved: "):
                self.scan_corrected = text[len("[PakonScan] Corrected RGB saved: "):]
            elif text.startswith("[REPROCESS] Reading "):
                self.last_reading = index
            elif text.startswith("[AUTO] Starting frame detection + save from "):
                self.running_save = self.folder_of(text.split(" from ", 1)[1])
                self.in_use.add(self.running_save)
            elif text.startswith("[AUTO] Another save is still running; the frame save of "):
                self.in_use.add(self.folder_of(text.split(" the frame save of ", 1)[1].rsplit(" follows it", 1)[0]))
            elif text.startswith("[AUTO] Frame save") or text.startswith("[AUTO] Exception"):
                self.ending_save = self.running_save  # in use until the window has reported it
            elif text.startswith("[SAVE] Done! "):
                self.run_ended = index
            elif text.startswith("[SAVE] Done: success="):
                self.last_save_done = text
                saved = re.match(r"\[SAVE\] Done: success=True msg=Saved (\d+) frames", text)
                self.pending_roll = (int(saved.group(1)), self.last_reading, self.run_ended) if saved else None
                if saved:
                    self.figures["saves"] += 1
            elif text.startswith("[SAVE] Roll folder opened: ") or text.startswith("[SAVE] Roll folder not opened"):
                self.in_use.discard(self.ending_save)
                if self.pending_roll:
                    self.check_roll(text.split(": ", 1)[1], *self.pending_roll)
                    self.pending_roll = None
            elif text.endswith("Saving -> ScanComplete (trigger=SaveDone)"):
                if self.road.saves_in_scan:
                    # The scan's save wrote the roll folder and opens none: its roll is checked here.
                    saved = re.match(r"\[SAVE\] Done: success=True msg=Saved (\d+) frames to (.+)$",
                                     self.last_save_done or "")
                    if saved:
                        folder = os.path.normpath(unix_path(saved.group(2).rstrip("\\")))
                        self.complete_folders.add(folder)
                        self.figures["complete scans"] += 1
                        self.check_roll(folder, int(saved.group(1)), self.scan_started, self.run_ended)
                    self.pending_roll = None
                elif self.last_save_done and self.last_save_done.startswith("[SAVE] Done: success=True"):
                    if not self.scan_corrected:
                        raise Failure("a scan called complete without its corrected full roll")
                    self.check_scan(self.scan_corrected)
        self.seen = len(lines)

    @staticmethod
    def folder_of(windows_file):
        return os.path.normpath(os.path.dirname(unix_path(windows_file)))

    def check_scan(self, corrected):
        path = unix_path(corrected)
        folder = os.path.dirname(path)
        stamp = os.path.basename(path)[len("fullroll-"):-len("-corrected.tif")]
        shapes = {}
        for suffix, samples in (("", 3), ("-rgbi", 4), ("-corrected", 3)):
            name = os.path.join(folder, "fullroll-%s%s.tif" % (stamp, suffix))
            if not os.path.isfile(name):
                raise Failure("complete scan lacks " + name)
            width, rows, got = tiff_info(name)
            if got != samples or width != 2000:
                raise Failure("%s: %d samples, width %d" % (name, got, width))
            if os.path.getsize(name) < width * rows * samples * 2:
                raise Failure("%s is short: %d bytes for %d rows" % (name, os.path.getsize(name), rows))
            shapes[suffix] = rows
        if len(set(shapes.values())) != 1 or abs(shapes[""] - self.film_rows) > self.road.row_slack:
            raise Failure("complete scan %s: rows %s against the film's %d" % (stamp, shapes, self.film_rows))
        if not os.path.isfile(os.path.join(folder, "fullroll-%s.json" % stamp)):
            raise Failure("complete scan %s has no description" % stamp)
        self.complete_folders.add(os.path.normpath(folder))
        self.figures["complete scans"] += 1

    def rewrite_begun(self, folder, since):
        """True when a save run that began after output line `since` writes into the roll folder: its moves and
        renumbering may then be under way while the folder is read."""
        for line in self.program.output()[since + 1:]:
            text = line.split(" ", 1)[1] if " " in line else line
            if text.startswith("[SAVE] Roll timestamp: ") and ", output dir: " in text:
                written = os.path.normpath(unix_path(text.split(", output dir: ", 1)[1].rstrip("\\")))
                if written == folder:
                    return True
        return False

    def check_roll(self, folder, count, started_at, ended_at):
        folder = os.path.normpath(unix_path(folder.rstrip("\\")))
        earlier = self.most_saved.get(folder, 0)
        self.most_saved[folder] = max(earlier, count)
        try:
            self.read_roll(folder, count, max(earlier, count))
        except (Failure, OSError) as error:
            # A later run on the same folder logs its folder before it touches a file; the line may still be on
            # its way through the pipe when the file has already moved, so it is waited for (a while: a read that
            # failed for another reason fails the run anyway).
            deadline = time.time() + 30
            while not self.rewrite_begun(folder, ended_at) and time.time() < deadline:
                time.sleep(0.1)
            if not self.rewrite_begun(folder, ended_at):
                raise error if isinstance(error, Failure) else Failure("roll %s: %s" % (folder, error))
            self.figures["rolls rewritten while checked"] += 1
            return
        # Film type changes are posted: one close before the run's start may have come after it.
        negative = all(film == 1 for at, film in self.film_changes if at >= started_at - 200)
        if folder in self.complete_folders and negative and self.film_at(started_at) == 1 and count != self.frames:
            raise Failure("roll %s: %d frames saved, the roll has %d" % (folder, count, self.frames))
        self.figures["rolls checked"] += 1

    @staticmethod
    def read_roll(folder, count, most):
        """Every file of the roll reads back; there are the count reported, or as many as the most an earlier save
        of this folder wrote."""
        for sub in ("negative", "positive_TIFF", "positive_JPEG"):
            names = sorted(os.listdir(os.path.join(folder, sub)))
            if not count <= len(names) <= most:
                raise Failure("roll %s: %d files in %s, %d reported" % (folder, len(names), sub, count))
            for name in names:
                path = os.path.join(folder, sub, name)
                tool = ["djpeg", "-outfile", os.devnull, path] if name.endswith(".jpg") else ["tiffinfo", path]
                if subprocess.run(tool, capture_output=True).returncode != 0:
                    raise Failure("roll %s: %s does not read back" % (folder, path))

    # The run.
    def run(self, seconds):
        self.log_dir = self.session.unix_path(self.probe("logdir")["path"])
        self.start()
        end = time.time() + seconds
        names = [name for name, _ in ACTIONS]
        weights = [weight for _, weight in ACTIONS]
        try:
            while time.time() < end:
                action = self.random.choices(names, weights)[0]
                self.history.append("%.1f %s" % (time.time() - (end - seconds), action))
                self.figures["actions"] += 1
                if self.figures["actions"] % 100 == 0:
                    print("random operator: seed %d: %s" % (self.seed, self.summary()), flush=True)
                self.act(action)
                self.pause()
                self.check()
            self.history.append("close")
            self.close()
        except Exception as error:
            print("random operator: seed %d FAILED: %s" % (self.seed, error))
            if not isinstance(error, Failure):
                traceback.print_exc()
            print("last %d actions:" % len(self.history))
            for entry in self.history:
                print("  " + entry)
            print("last output lines:")
            for line in self.program.output()[-40:] if self.program else []:
                print("  " + line)
            if self.program:
                self.program.kill()
                self.keep_log(self.program)
            return False
        finally:
            self.probe.close()
        print("random operator: seed %d: %s" % (self.seed, self.summary()))
        return True

    def summary(self):
        self.figures["slowest answer s"] = round(self.slowest_answer, 1)
        if self.probe.renewals:
            self.figures["probe renewed"] = self.probe.renewals
        return ", ".join("%s %s" % (name, value) for name, value in sorted(self.figures.items()))


def make_roll(synth, folder):
    subprocess.run([synth, "--out", folder, "--seed", "5", "--camera", "half", "--frames", "6",
                    "--difficulty", "easy", "--raw", "--layouts", "none", "--leader-length", "100",
                    "--trailer-length", "100", "--raw-air-lead", "40", "--raw-air-trail", "520", "--flat-frames", "4",
                    "--threads", "3"], check=True, stdout=subprocess.DEVNULL)
    return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, action="append", help="one run per seed (default: 1)")
    parser.add_argument("--seconds", type=float, default=90, help="length of each seed's run")
    parser.add_argument("--answer-bound", type=float, default=2.0, help="seconds the window may take to answer")
    parser.add_argument("--road", choices=sorted(ROADS), default="replay")
    parser.add_argument("--standin", help="usb: the stand-in libraries' folder; com: the stand-in server")
    parser.add_argument("--imaging", help="com: the stand-in imaging library")
    parser.add_argument("--logs", help="a folder for the whole output of every copy of the program")
    args = parser.parse_args()
    if args.road != "replay" and not args.standin or args.road == "com" and not args.imaging:
        parser.error("the %s road needs its stand-ins" % args.road)
    os.makedirs(args.out, exist_ok=True)
    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="norvale-operator-")
    session = Session(scratch)
    window.SESSION, window.SCRATCH = session, scratch    # the road harnesses' helpers use them
    road = None
    ok = True
    try:
        road = ROADS[args.road](args, session, scratch)
        session.reg("add", INSTALLATION, "/v", "HelpDialogShown", "/t", "REG_DWORD", "/d", "1", "/f")
        session.reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f")
        for seed in args.seed or [1]:
            out = tempfile.mkdtemp(dir=scratch, prefix="out-%d-" % seed)
            session.reg("delete", PREFERENCES, "/f")
            session.reg("add", PREFERENCES, "/v", "OutputDirectory", "/t", "REG_SZ", "/d",
                        windows_path(out) + "\\", "/f")
            ok = Operator(seed, args, session, road, out).run(args.seconds) and ok
    finally:
        if road:
            road.close(session)
        session.reg("delete", PREFERENCES, "/f")
        session.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print("random operator: " + ("OK" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
