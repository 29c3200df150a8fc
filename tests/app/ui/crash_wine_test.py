#!/usr/bin/env python3
"""Crashes under Wine: the real PakonScan.exe on a replayed roll, killed (SIGKILL of its Wine process, as kill -9)
at a chosen moment of the scan; the next start must leave every full-roll file readable with each whole line that
was on disk at the kill, and Shift+R must then save the frames the synthesiser's truth has in those lines.

  crash_wine_test.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --out DIR [--moments a,b,...]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "probe"))
import main_window_wine_test as window  # noqa: E402
import scan_cycle_wine_test as scan  # noqa: E402
from probe import Session, windows_path  # noqa: E402

# Bytes of one line in each full-roll file of a 2000-pixel scan.
ROW_BYTES = {"": 12000, "-rgbi": 16000, "-corrected": 12000}
MOMENTS = ["early", "middle", "end", "completion", "save"]
SELECTED = MOMENTS
FIGURES = []


def lines_on_disk(path, row_bytes):
    """(lines, finished): the rows a reader finds in a finished file, or the whole rows behind the header area of a
    file the writer left without a directory."""
    with open(path, "rb") as f:
        header = f.read(16)
    if len(header) == 16 and header[:4] == b"II*\x00" and header[4:] == bytes(12):
        return (os.path.getsize(path) - 16) // row_bytes, False
    return scan.tiff_info(path)[1], True


class Crash(scan.ScanTest):
    def wait_rows(self, fraction, timeout=300):
        """Until the RGB file holds the fraction of the film's lines."""
        raw = scan.read_truth()["raw"]
        target = 16 + int(fraction * (raw["film_end_readout"] - raw["film_start_readout"])) * ROW_BYTES[""]
        deadline = time.time() + timeout
        while time.time() < deadline:
            folders = self.scan_folders()
            if folders:
                path = os.path.join(folders[0], "fullroll-%s.tif" % os.path.basename(folders[0]))
                if os.path.exists(path) and os.path.getsize(path) >= target:
                    return
            time.sleep(0.02)
        self.fail("the RGB file never reached %d bytes" % target)

    def wait_corrected(self, timeout=300):
        """Until the corrected positive, the last full-roll file of the scan's completion, is being written."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            folders = self.scan_folders()
            if folders:
                path = os.path.join(folders[0], "fullroll-%s-corrected.tif" % os.path.basename(folders[0]))
                if os.path.exists(path) and os.path.getsize(path) > 4 << 20:
                    return
            time.sleep(0.02)
        self.fail("the corrected positive was never written")

    def wait_frames(self, timeout=300):
        deadline = time.time() + timeout
        while time.time() < deadline:
            folders = self.scan_folders()
            negative = os.path.join(folders[0], "negative") if folders else ""
            if os.path.isdir(negative) and os.listdir(negative):
                return
            time.sleep(0.02)
        self.fail("no frame file was written")

    def crash_and_recover(self, moment):
        truth = scan.read_truth()
        self.start_on(windows_path(os.path.join(scan.ROLL, "raw-sensor.bin")))
        self.key(ord("S"))
        if moment == "early":
            self.wait_rows(0.25)
        elif moment == "middle":
            self.wait_rows(0.55)
        elif moment == "end":
            self.wait_rows(0.97)
        elif moment == "completion":
            self.wait_corrected()
        else:
            self.program.wait_line("[AUTO] Starting frame detection + save from ", timeout=300)
            self.wait_frames()
        self.program.process.kill()
        self.program.process.wait()
        self.program = None

        [folder] = self.scan_folders()
        stamp = os.path.basename(folder)
        recorded = {}
        for suffix, row_bytes in ROW_BYTES.items():
            path = os.path.join(folder, "fullroll-%s%s.tif" % (stamp, suffix))
            if os.path.exists(path):
                recorded[suffix] = lines_on_disk(path, row_bytes)

        self.start_on(self.replay_file())
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=120)
        recovery = [scan.message_text(line) for line in self.lines() if "[RECOVERY]" in line]
        recovered = {}
        for suffix, (lines, finished) in recorded.items():
            path = os.path.join(folder, "fullroll-%s%s.tif" % (stamp, suffix))
            width, rows, samples = scan.tiff_info(path)
            self.assertEqual((width, samples), (2000, 4 if suffix == "-rgbi" else 3), path)
            self.assertEqual(rows, lines, "%s: lines on disk at the kill against lines after the restart" % path)
            recovered[suffix] = rows
        self.assertIn("", recorded, "the RGB full roll exists")
        if not all(recorded[suffix][1] for suffix in ("", "-rgbi") if suffix in recorded):
            self.assertEqual(scan.jq(".recovered", os.path.join(folder, "fullroll-%s.json" % stamp)), "true")
        if moment == "save":
            self.assertTrue(self.has_line("[STATUS] Frame save of %s did not finish" % stamp), "\n".join(recovery))

        mark = len(self.lines())
        self.key(ord("R"), "shift")
        done = self.program.wait_line(lambda line: "[SAVE] Done: success=" in line, timeout=300, since=mark)
        self.assertIn("success=True", done)
        saved = len(os.listdir(os.path.join(folder, "negative")))
        rows = recovered[""]
        # Whole frames in the recovered lines must all be saved; a frame cut by the kill may be saved as well.
        whole = sum(1 for f in truth["frames"] if f["right"] <= rows)
        touched = sum(1 for f in truth["frames"] if f["left"] < rows)
        self.assertGreaterEqual(saved, whole, done)
        self.assertLessEqual(saved, max(touched, 1), done)
        self.assertEqual(len(os.listdir(os.path.join(folder, "positive_TIFF"))), saved)
        self.assertFalse([n for n in os.listdir(os.path.join(folder, "negative")) if n.endswith(".partial")])
        FIGURES.append("%-10s %s; truth frames whole %d, touched %d; saved %d" % (
            moment, ", ".join("fullroll%s %d lines on disk -> %d after restart (%s)" % (
                suffix or "-rgb", recorded[suffix][0], recovered[suffix],
                "finished before the kill" if recorded[suffix][1] else "finished by recovery")
                for suffix in recorded), whole, touched, saved))
        for line in recovery:
            print("    " + line)
        self.assertEqual(self.close_and_wait(), 0)


def add_moment(moment):
    setattr(Crash, "test_kill_" + moment, lambda self: self.crash_and_recover(moment))


for name in MOMENTS:
    add_moment(name)


def main():
    global SELECTED
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--moments", default=",".join(MOMENTS))
    args, rest = parser.parse_known_args()
    os.makedirs(args.out, exist_ok=True)
    window.ARGS = args
    window.SCRATCH = tempfile.mkdtemp(prefix="norvale-crash-")
    scan.SYNTH = args.synth
    scan.ROLL = scan.make_roll(os.path.join(window.SCRATCH, "roll"), 6)
    window.SESSION = Session(window.SCRATCH)
    names = ["Crash.test_kill_" + m for m in args.moments.split(",")]
    try:
        program = unittest.main(argv=[sys.argv[0]] + (rest or names), exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        window.SESSION.close()
        shutil.rmtree(window.SCRATCH, ignore_errors=True)
    for line in FIGURES:
        print(line)
    print("crash tests: " + ("OK" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
