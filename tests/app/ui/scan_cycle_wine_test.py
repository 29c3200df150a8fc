#!/usr/bin/env python3
"""The operator's scan cycle under Wine: the real PakonScan.exe on the replay driver, driven by keys and by the
messages the vendor's scan server would send, read back through window-probe.exe, the program's log and the files
it writes. The synthesiser's truth is the oracle for the frame count; tiffinfo, jq and djpeg check the files.

  scan_cycle_wine_test.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --out DIR [unittest args]
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "probe"))
import main_window_wine_test as window  # noqa: E402
from main_window_wine_test import (PREFERENCES, VK_ESCAPE, WM_COM_EVENT, WM_DEVICECHANGE, WindowTest,  # noqa: E402
                                   reg_set)
from probe import Session, windows_path  # noqa: E402

WM_SAVE_PROGRESS, WM_SAVE_DONE, WM_FILM_ENDED, WM_COUNTDOWN_TIMEOUT = 0x8003, 0x8004, 0x8009, 0x800B
READOUT_BYTES = 16000   # one readout of the 2000-pixel CCD window, 4 channels of 16 bits
SYNTH = None
ROLL = None             # the synthesised roll: raw-sensor.bin and truth.json


def make_roll(folder, frames, camera="half", seed=5, doubled=False):
    """A raw recording of a short roll; with doubled, its truth is in the columns of a replay with "--2x"."""
    subprocess.run([SYNTH, "--out", folder, "--seed", str(seed), "--camera", camera, "--frames", str(frames),
                    "--difficulty", "easy", "--raw", "--layouts", "none", "--leader-length", "100",
                    "--trailer-length", "100", "--raw-air-lead", "40", "--raw-air-trail", "520", "--flat-frames", "4",
                    "--threads", "3"] + (["--doubled"] if doubled else []), check=True, stdout=subprocess.DEVNULL)
    return folder


def read_truth():
    with open(os.path.join(ROLL, "truth.json")) as f:
        return json.load(f)


def endless_file(path, head=b"", beat=None):
    """A recording that does not end while a test runs: `head`, then dark readouts (a sparse file, no disk). With
    `beat` (a readout of film), every 400th of them is that readout instead: the film stays in the scanner (its
    end takes 500 readouts without film) while the program's recorder ends its strip at the first dark lines."""
    readouts = 600000
    with open(path, "wb") as f:
        f.write(head)
        if beat:
            for index in range(399, readouts, 400):
                f.seek(len(head) + READOUT_BYTES * index)
                f.write(beat)
        f.truncate(len(head) + READOUT_BYTES * readouts)
    return windows_path(path)


def film_staying_in_the_scanner(name):
    """The replayed roll's film up to 100 readouts before its end, then dark readouts with a readout of the third
    frame every 400th (endless_file): a recording in the scratch folder whose scan does not end by itself."""
    truth = read_truth()
    raw = truth["raw"]
    with open(os.path.join(ROLL, "raw-sensor.bin"), "rb") as f:
        film = f.read(READOUT_BYTES * (raw["film_end_readout"] - 100))
    middle = sum(truth["frames"][2][side] for side in ("left", "right")) // 2 + raw["line_offset"]
    beat = film[READOUT_BYTES * middle:READOUT_BYTES * (middle + 1)]
    return endless_file(os.path.join(window.SCRATCH, name), film, beat)


def tiff_info(path):
    out = subprocess.run(["tiffinfo", path], check=True, capture_output=True, text=True).stdout
    width = int(re.search(r"Image Width: (\d+)", out).group(1))
    length = int(re.search(r"Image Length: (\d+)", out).group(1))
    samples = int(re.search(r"Samples/Pixel: (\d+)", out).group(1))
    return width, length, samples


def jq(expression, path):
    return subprocess.run(["jq", "-r", expression, path], check=True, capture_output=True, text=True).stdout.strip()


def check_full_roll(test, folder, stamp, truth, slack_rows=3):
    """The scan's three full-roll TIFFs (tiffinfo) against the film's length in the truth, give or take slack_rows,
    and the roll description, which took the sidecar's name and lists every frame (jq). Returns its path."""
    rgb = tiff_info(os.path.join(folder, "fullroll-%s.tif" % stamp))
    rgbi = tiff_info(os.path.join(folder, "fullroll-%s-rgbi.tif" % stamp))
    corrected = tiff_info(os.path.join(folder, "fullroll-%s-corrected.tif" % stamp))
    test.assertEqual((rgb[0], rgb[2], rgbi[2], corrected[2]), (2000, 3, 4, 3))
    test.assertEqual(rgb[1], rgbi[1])
    test.assertEqual(corrected[1], rgb[1])
    film = truth["raw"]["film_end_readout"] - truth["raw"]["film_start_readout"]
    test.assertLessEqual(abs(rgb[1] - film), slack_rows, "rows of the full roll against the film's length")
    description = os.path.join(folder, "fullroll-%s.json" % stamp)
    test.assertEqual(int(jq(".frames | length", description)), len(truth["frames"]))
    return description


def message_text(line):
    """A log line without its time stamp."""
    return line.split(" ", 1)[1] if " " in line else line


class ScanTest(WindowTest):
    def setUp(self):
        super().setUp()
        self.out = tempfile.mkdtemp(dir=window.SCRATCH, prefix="out-")
        reg_set(PREFERENCES, "OutputDirectory", windows_path(self.out) + "\\")

    def start_on(self, recording):
        self.start("--replay=" + recording, settle_line="[CONN] Connected (Replay)")
        self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=15)

    def machine_lines(self, after=0):
        return [message_text(line) for line in self.lines()[after:] if "[SM] " in line]

    def scan_folders(self):
        return sorted(d for d in glob.glob(os.path.join(self.out, "*")) if os.path.isdir(d))

    def scan(self):
        """S, and the state it leads to on the replay (WarmingUp until the film is seen). Returns the count of
        output lines before S, for waits that must not be answered by an earlier scan's lines."""
        mark = len(self.lines())
        self.key(ord("S"))
        self.program.wait_line(lambda line: line.endswith("-> WarmingUp (trigger=ScanPressed)"), since=mark)
        return mark


class Cycle(ScanTest):
    def test_s_scans_the_roll_records_it_and_saves_every_frame(self):
        truth = read_truth()
        self.start_on(windows_path(os.path.join(ROLL, "raw-sensor.bin")))
        before = len(self.lines())
        self.key(ord("S"))
        self.program.wait_line("[AUTO] Starting frame detection + save from ", timeout=300)
        # A second save while the automatic one runs is refused with a status text.
        self.key(ord("R"), "shift")
        self.program.wait_line("[REPROCESS] Busy, ignoring Shift+R (a save is running)")
        self.program.wait_line("[STATUS] Another save is still running - try again when it has finished")
        done = self.program.wait_line("[SAVE] Done: success=True msg=Saved ", timeout=300)
        opened = self.program.wait_line("[SAVE] Roll folder opened: ")
        self.assertEqual(self.machine_lines(before), [
            "[SM] Ready -> WarmingUp (trigger=ScanPressed)",
            "[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)",
            "[SM] Scanning -> Saving (trigger=ScanFinishedClean)",
            "[SM] Saving -> ScanComplete (trigger=SaveDone)"])
        frames = len(truth["frames"])
        self.assertIn("Saved %d frames" % frames, done)
        self.assertTrue(self.has_line("[UI] Film message: Saving 1 remaining"))
        self.assertTrue(self.has_line("[UI] Film message: Saving %d remaining" % frames))

        [folder] = self.scan_folders()
        stamp = os.path.basename(folder)
        self.assertRegex(stamp, r"^\d{4}-\d\d-\d\d-\d{6}$")
        self.assertTrue(opened.endswith("\\" + stamp + "\\"), opened)
        check_full_roll(self, folder, stamp, truth)
        for sub, suffix in (("negative", ".tif"), ("positive_TIFF", ".tif"), ("positive_JPEG", ".jpg")):
            names = sorted(os.listdir(os.path.join(folder, sub)))
            self.assertEqual(len(names), frames, sub)
            self.assertTrue(all(name.endswith(suffix) for name in names), names)
        for name in os.listdir(os.path.join(folder, "positive_JPEG")):
            subprocess.run(["djpeg", "-outfile", os.devnull, os.path.join(folder, "positive_JPEG", name)],
                           check=True, capture_output=True)

        # The shell showed the roll folder in a window of its own; it is closed so the screenshot shows ours.
        # Its title turns from the explorer's name to the folder's once the folder is shown.
        deadline = time.time() + 20
        while self.probe("find", "ExplorerWClass", 20000)["title"] != stamp and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.probe("find", "ExplorerWClass", 1000)["title"], stamp)
        self.probe("close")
        self.probe("find", "PakonScannerClass", 5000)
        shot = os.path.join(window.ARGS.out, "scan-complete.bmp")
        self.probe("screenshot", windows_path(shot))
        subprocess.run(["convert", shot, os.path.join(window.ARGS.out, "scan-complete.png")], check=True)
        self.assertEqual(self.close_and_wait(), 0)

    def test_save_progress_texts(self):
        self.start_on(windows_path(os.path.join(ROLL, "raw-sensor.bin")))
        self.probe("post", WM_SAVE_PROGRESS, 0, 5)
        self.program.wait_line("[SAVE] Progress: frame 1/5")
        self.assertEqual(self.text(203)["text"], "   6.2 Saving 01/05")
        self.assertEqual(self.text(204)["text"], "   6.3 Saving 01/05")
        self.assertEqual(self.text(107)["text"], "Saving 5 remaining")


class Cancel(ScanTest):
    def test_cancel_in_each_scan_state_and_the_countdown_time_out(self):
        self.start_on(self.replay_file())
        # Each step waits only for lines written after it began: the four scans write some of the same lines.
        mark = self.scan()
        self.key(VK_ESCAPE)
        self.program.wait_line("[SCAN] Cancel requested, stopping scan", since=mark)
        self.program.wait_line("[STATUS] Cancelling...", since=mark)
        self.program.wait_line("[PakonScan] ScanComplete (cancelled=True", since=mark)
        self.program.wait_line("[SM] WarmingUp -> Ready (trigger=CancelPressed)", since=mark)

        mark = self.scan()
        self.probe("post", WM_COM_EVENT, 34, 1000)
        self.program.wait_line("[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)", since=mark)
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] WaitingForFilm -> Ready (trigger=CancelPressed)", since=mark)

        mark = self.scan()
        self.probe("post", WM_COM_EVENT, 12, 5)
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)", since=mark)
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] Scanning -> Ready (trigger=CancelPressed)", since=mark)

        self.scan()
        before = len(self.lines())
        self.probe("post", WM_COM_EVENT, 34, 1000)
        self.program.wait_line("[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)", since=before)
        self.probe("post", WM_COUNTDOWN_TIMEOUT, 0, 0)
        self.program.wait_line("[SCAN] Countdown timeout \u2014 no film detected, stopping scan", since=before)
        self.program.wait_line("[STATUS] No film detected - scan cancelled", since=before)
        self.program.wait_line("[SM] WaitingForFilm -> Ready (trigger=ScanTimeout)", since=before)
        # The driver's own end of that scan finds it closed and changes nothing more.
        self.program.wait_line("[PakonScan] ScanComplete (cancelled=False, scanActive=False)", since=before)
        self.program.wait_line("[SAVE] Done: success=False", since=before)
        self.assertEqual(self.machine_lines(before), ["[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)",
                                                      "[SM] WaitingForFilm -> Ready (trigger=ScanTimeout)"])
        self.assertFalse(self.has_line("[AUTO]"))
        self.assertEqual(self.close_and_wait(), 0)

    def test_cancel_while_saving_asks_the_save_to_stop(self):
        self.start_on(self.replay_file())
        self.scan()
        self.probe("post", WM_COM_EVENT, 12, 5)
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)")
        # The film's end ejects it, which ends the replay: Esc follows at once, while the scan's files are closed.
        self.probe("post", WM_FILM_ENDED, 0, 0)
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] Scanning -> Saving (trigger=ScanFinishedClean)")
        self.program.wait_line("[SAVE] Cancel requested by user")
        self.program.wait_line("[STATUS] Cancelling save...")
        self.program.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)")
        self.assertEqual(self.close_and_wait(), 0)

    def test_closing_the_window_during_a_scan_reports_nothing_complete(self):
        # The replay plays the film in well under a second: on a loaded machine the close was seen to come after
        # it. A film that stays in the scanner after the recorded part has the close come while the scan still runs.
        self.start_on(film_staying_in_the_scanner("film.bin"))
        self.scan()
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)")
        self.assertEqual(self.close_and_wait(), 0)
        cancelled = self.program.wait_line("[PakonScan] Scan cancelled after ", timeout=5)
        self.assertFalse(self.has_line("[PakonScan] Completing TIFFs"))
        self.assertFalse(self.has_line("[SAVE] Done: success=True"))
        rows = int(re.search(r"after (\d+) lines", cancelled).group(1))
        [folder] = self.scan_folders()
        stamp = os.path.basename(folder)
        # The files are finished TIFFs of what was recorded, but the sidecar still describes the start of a scan
        # and no frames were cut.
        self.assertEqual(tiff_info(os.path.join(folder, "fullroll-%s.tif" % stamp))[1], rows)
        self.assertEqual(jq(".scan_lines", os.path.join(folder, "fullroll-%s.json" % stamp)), "0")
        self.assertFalse(os.path.exists(os.path.join(folder, "negative")))


class ComEvents(ScanTest):
    def test_the_scan_server_reports_drive_the_machine(self):
        self.start_on(self.replay_file())
        self.scan()
        before = len(self.lines())
        for op, status in ((34, 0), (34, 1000), (12, 5), (13, 0x12000000), (35, 3000)):
            self.probe("post", WM_COM_EVENT, op, status)
        self.program.wait_line("[SM] Scanning -> ErrorFilmInGuide (trigger=ScanFinishedFilmFault)")
        self.assertTrue(self.has_line("[EVENT] Scan operation started"))
        self.assertTrue(self.has_line("[EVENT] Warmup done, waiting for film"))
        self.assertTrue(self.has_line("[EVENT] Film data arrived \u2192 scanning"))
        self.assertTrue(self.has_line("[EVENT] Hardware fault: 0x12000000 = "))
        self.assertTrue(self.has_line("[EVENT] Scan finished (op=35, state=Scanning)"))
        self.assertEqual(self.machine_lines(before)[:3], [
            "[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)",
            "[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)",
            "[SM] Scanning -> ErrorFilmInGuide (trigger=ScanFinishedFilmFault)"])
        self.key(ord("R"))
        self.program.wait_line("[SM] ErrorFilmInGuide -> Ready (trigger=AlarmReset)")

        before = len(self.lines())
        self.probe("post", WM_COM_EVENT, 34, 3000)
        self.program.wait_line("[EVENT] Scan finished (op=34, state=Ready)")
        self.probe("post", WM_COM_EVENT, 12, 5)
        self.program.wait_line("[SM] Ready -> ReadyFilmBlocked (trigger=FilmInserted)")
        self.probe("post", WM_COM_EVENT, 12, 0)
        self.program.wait_line("[SM] ReadyFilmBlocked -> Ready (trigger=FilmRemoved)")
        self.assertEqual(len(self.machine_lines(before)), 2, "ScanStatus 3000 in Ready changes nothing")

        self.probe("post", WM_COM_EVENT, 13, 1)
        self.program.wait_line("[EVENT] Scanner disconnected!")
        self.program.wait_line("[SM] Ready -> Disconnected (trigger=Disconnected)")
        self.assertEqual(self.close_and_wait(), 0)

    def test_film_in_the_guide_ends_the_cooldown_early(self):
        self.start("--replay=" + self.replay_file(),
                   settle_line="[INIT] Post-init cooldown started (3s)")
        self.probe("post", WM_COM_EVENT, 12, 0)
        self.program.wait_line("[INIT] HwProgress during cooldown (status=0x00000000), clearing cooldown early")
        scan = self.text(101)
        self.assertEqual((scan["text"], scan["enabled"]), ("Scan (S)", True))
        self.probe("post", WM_COM_EVENT, 12, 5)
        self.program.wait_line("[SM] Ready -> ReadyFilmBlocked (trigger=FilmInserted)")
        self.assertFalse(self.has_line("[INIT] Post-init cooldown done"))


class Runs(ScanTest):
    """A save run's end (WM_SAVE_DONE) touches a scan only when it is that scan's own."""

    def test_another_runs_end_neither_ends_nor_cancels_the_scan(self):
        self.start_on(self.replay_file())
        before = self.scan()
        # The ends of runs that are not this scan's: one naming no run, one naming another run (lParam = run * 2).
        self.probe("post", WM_SAVE_DONE, 1, 0)
        self.program.wait_line("[SAVE] Done: success=True", since=before)
        mark = len(self.lines())
        self.probe("post", WM_DEVICECHANGE, 7, 0)  # its line follows every line of the message before
        self.program.wait_line("[USB] WM_DEVICECHANGE eventType=0x7", since=mark)
        self.assertEqual(self.machine_lines(before), ["[SM] Ready -> WarmingUp (trigger=ScanPressed)"])
        self.assertTrue(self.has_line("[SAVE] That run was not the scan's; the scan goes on"))
        self.probe("post", WM_COM_EVENT, 12, 5)
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)", since=before)
        mark = len(self.lines())
        self.probe("post", WM_SAVE_DONE, 0, 2 * 1000)
        self.program.wait_line("[SAVE] That run was not the scan's; the scan goes on", since=mark)
        self.assertEqual(self.text(101)["enabled"], False, "Scan stays disabled while the scan runs")
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] Scanning -> Ready (trigger=CancelPressed)", since=before)
        self.assertEqual(self.machine_lines(before), [
            "[SM] Ready -> WarmingUp (trigger=ScanPressed)",
            "[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)",
            "[SM] Scanning -> Ready (trigger=CancelPressed)"])
        self.assertEqual(self.close_and_wait(), 0)

    def test_an_earlier_scans_end_after_a_later_s_leaves_that_scan_alone(self):
        # The scan server reports the end of a scan whose film the recorder still records (no roll in its server):
        # the state machine goes to Error, where S is taken. The film's end then ejects it, and S comes before that
        # scan's own end: the earlier scan's end reaches the window during the later scan, which it must neither end
        # nor cancel, and its roll's frame save still follows.
        raw = read_truth()["raw"]
        self.start_on(film_staying_in_the_scanner("earlier-end.bin"))
        first = self.scan()
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)", since=first)
        # Most of the film recorded (a line is 2000 pixels of 6 bytes in the RGB roll), then the report.
        rows = (raw["film_end_readout"] - 100 - raw["film_start_readout"]) * 9 // 10
        deadline = time.time() + 120
        while not [path for path in glob.glob(os.path.join(self.out, "*", "fullroll-*.tif"))
                   if os.path.getsize(path) >= 16 + rows * 2000 * 6 and not path.endswith("-rgbi.tif")]:
            self.assertLess(time.time(), deadline, "the film was never recorded")
            time.sleep(0.05)
        self.probe("post", WM_COM_EVENT, 34, 3000)
        self.program.wait_line("[SM] Scanning -> Error (trigger=ScanFinishedNoData)", since=first)
        # The film's end (as the recorder reports it) ejects the film, which stops that replay; S follows.
        self.probe("post", WM_FILM_ENDED, 0, 0)
        self.program.wait_line("[SCAN] WM_FILM_ENDED: transitioning to Saving, eject on driver thread", since=first)
        second = self.scan()
        dropped = self.program.wait_line("[SAVE] End of an earlier scan (run ", since=second)
        runs = re.search(r"\(run (\d+), the current scan is run (\d+)\) dropped", dropped)
        self.assertIsNotNone(runs, dropped)
        self.assertNotEqual(runs.group(1), runs.group(2))
        self.program.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)", since=second)
        # The earlier scan's frame save follows; its end is no end of the scan in progress either.
        started = self.program.wait_line("[AUTO] Starting frame detection + save from ", since=second, timeout=120)
        [earlier] = [folder for folder in self.scan_folders() if started.endswith(
            "\\%s\\fullroll-%s.tif" % (os.path.basename(folder), os.path.basename(folder)))]
        done = self.program.wait_line("[AUTO] Frame save: ", since=second, timeout=300)
        self.assertIn("[AUTO] Frame save: Saved ", done)
        self.program.wait_line("[SAVE] That run was not the scan's; the scan goes on", since=second)
        self.assertTrue(os.listdir(os.path.join(earlier, "negative")))
        self.assertFalse(os.path.exists(os.path.join(earlier, "frames-not-saved.txt")))
        # The later scan is still the window's: scanning, with its steps and the Scan button held.
        self.assertEqual(self.machine_lines(second), ["[SM] Error -> WarmingUp (trigger=ScanPressed)",
                                                      "[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)"])
        self.assertEqual(self.text(101)["enabled"], False, "Scan stays disabled while the scan runs")
        self.assertFalse([line for line in self.lines()[second:] if "[SAVE] ReleaseSaveGroup" in line])
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] Scanning -> Ready (trigger=CancelPressed)", since=second)
        self.assertEqual(self.close_and_wait(), 0)

    def test_rolls_scanned_while_the_last_ones_frames_are_saved(self):
        frames = len(read_truth()["frames"])
        self.start_on(windows_path(os.path.join(ROLL, "raw-sensor.bin")))
        self.key(ord("S"))
        self.program.wait_line("[AUTO] Starting frame detection + save from ", timeout=300)
        # S again at once, twice: the first roll's frames are still being saved while the next rolls are scanned,
        # and its save ends during one of them.
        second = self.scan()
        self.program.wait_line(lambda line: line.endswith("-> ScanComplete (trigger=SaveDone)"), since=second,
                               timeout=300)
        third = self.scan()
        self.program.wait_line(lambda line: line.endswith("-> ScanComplete (trigger=SaveDone)"), since=third,
                               timeout=300)
        lines = self.lines()
        self.program.wait_line(lambda line: sum("[AUTO] Frame save: Saved %d frames" % frames in later
                                                for later in self.lines()) == 3, timeout=600)
        scan_lines = [
            "[SM] ScanComplete -> WarmingUp (trigger=ScanPressed)",
            "[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)",
            "[SM] Scanning -> Saving (trigger=ScanFinishedClean)",
            "[SM] Saving -> ScanComplete (trigger=SaveDone)"]
        self.assertEqual(self.machine_lines(second)[:8], scan_lines * 2,
                         "\n".join(line for line in lines[second:] if "[SM]" in line or "[SAVE] Done" in line))
        # Every roll's frames were saved, one roll after the other.
        folders = self.scan_folders()
        self.assertEqual(len(folders), 3)
        for folder in folders:
            self.assertEqual(len(os.listdir(os.path.join(folder, "negative"))), frames, folder)
        self.assertFalse(self.has_line("[AUTO] Frame save: Another save is still running"))
        self.assertEqual(self.close_and_wait(), 0)


class Doubled(ScanTest):
    """A roll recorded with doubled output ("--2x") is saved as the same roll at the normal resolution: its frames
    and its camera, cut from the doubled file."""

    def test_a_doubled_panoramic_roll_is_saved_frame_for_frame_with_its_camera(self):
        roll = make_roll(os.path.join(window.SCRATCH, "panoramic-2x"), 3, camera="panoramic", seed=3, doubled=True)
        with open(os.path.join(roll, "truth.json")) as f:
            truth = json.load(f)
        self.assertEqual(truth["scale"], 2)
        # The RGB full roll alone: the infrared and corrected copies of a doubled roll only cost the test time.
        reg_set(PREFERENCES, "SaveFullrollRGBI", 0)
        reg_set(PREFERENCES, "SaveFullrollPositive", 0)
        self.start("--replay=" + windows_path(os.path.join(roll, "raw-sensor.bin")), "--2x",
                   settle_line="[CONN] Connected (Replay)")
        self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=15)
        self.key(ord("S"))
        self.program.wait_line("[AUTO] Starting frame detection + save from ", timeout=600)
        done = self.program.wait_line(lambda line: "[SAVE] Done: success=True msg=Saved " in line
                                      or "[SAVE] Done: success=False" in line, timeout=600)
        frames = truth["frames"]
        self.assertIn("success=True msg=Saved %d frames" % len(frames), done)
        self.assertTrue(self.has_line("[SAVE] Doubled recording: frames and tiles are 2 times the normal columns "
                                      "wide"))
        [folder] = self.scan_folders()
        stamp = os.path.basename(folder)
        width, rows, _ = tiff_info(os.path.join(folder, "fullroll-%s.tif" % stamp))
        self.assertEqual(width, 4000)
        description = os.path.join(folder, "fullroll-%s.json" % stamp)
        self.assertEqual(jq(".detection.cameraType", description), "Panoramic")
        self.assertEqual(int(jq(".stripLength", description)), rows)
        saved = json.loads(jq("[.frames[] | [.left, .right]]", description))
        print("doubled panoramic roll: %s; frames saved %s, truth %s" % (
            done.split("msg=")[-1], saved, [[f["left"], f["right"]] for f in frames]))
        # The file's rows start where the film does, as the truth's columns: a few lines either way.
        self.assertEqual(len(saved), len(frames))
        for (left, right), frame in zip(saved, frames):
            self.assertLessEqual(abs(left - frame["left"]), 40, (left, right, frame))
            self.assertLessEqual(abs(right - frame["right"]), 40, (left, right, frame))
        for number in range(1, len(frames) + 1):
            negative = os.path.join(folder, "negative", "untouched_%02d.tif" % number)
            frame_width, frame_height, _ = tiff_info(negative)
            self.assertEqual(frame_height, 4000, negative)
            self.assertGreater(frame_width, 10000, negative)
        self.program.wait_line("[SAVE] Roll folder opened: ")
        self.assertEqual(self.close_and_wait(), 0)


def run_roll_tests(verdict, prefix, add_arguments=None, default_tests=None, report=None):
    """The main of a window test script on the replay of a synthesised roll: parses --exe, --probe, --synth and --out
    (and what add_arguments adds), makes the scratch folder (named from prefix), the roll and the Wine session, runs
    the tests named by the remaining arguments (or default_tests(args)), calls report() and prints the verdict line
    ("<verdict>: OK" or "<verdict>: FAILED") that ctest looks for."""
    global SYNTH, ROLL
    parser = argparse.ArgumentParser()
    for name in ("--exe", "--probe", "--synth", "--out"):
        parser.add_argument(name, required=True)
    if add_arguments:
        add_arguments(parser)
    args, rest = parser.parse_known_args()
    os.makedirs(args.out, exist_ok=True)
    window.ARGS = args
    window.SCRATCH = tempfile.mkdtemp(prefix=prefix)
    SYNTH = args.synth
    ROLL = make_roll(os.path.join(window.SCRATCH, "roll"), 6)
    window.SESSION = Session(window.SCRATCH)
    tests = rest or (default_tests(args) if default_tests else [])
    try:
        program = unittest.main(argv=[sys.argv[0]] + tests, exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        window.SESSION.close()
        shutil.rmtree(window.SCRATCH, ignore_errors=True)
    if report:
        report()
    print(verdict + ": " + ("OK" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    run_roll_tests("scan cycle tests", "norvale-scan-")
