#!/usr/bin/env python3
"""Crashes under Wine: the real PakonScan.exe on a replayed roll, killed (SIGKILL of its Wine process, as kill -9)
at a chosen moment of the scan; the next start must leave every full-roll file readable with each whole line that
was on disk at the kill and name the roll as unsaved, and Shift+R must then save the frames the synthesiser's truth
has in those lines. A kill while the corrected positive is written ("completion") must leave it to be made again
whole from the RGB roll; a scan recorded with doubled output ("--2x") and killed ("doubled") is recovered by a start
without it at the width it was recorded with.

  crash_wine_test.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --out DIR [--moments a,b,...]
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "probe"))
import scan_cycle_wine_test as scan  # noqa: E402
from probe import windows_path  # noqa: E402

# Bytes of a pixel in each full-roll file; the corrected positive is judged on its own.
PIXEL_BYTES = {"": 6, "-rgbi": 8}
WIDTH = 2000            # pixels of a line of the replayed roll, twice as many with "--2x"
MOMENTS = ["early", "middle", "end", "completion", "save", "doubled"]
FIGURES = []


def lines_on_disk(path, row_bytes):
    """(lines, finished): the rows a reader finds in a finished file, or the whole rows behind the header area of a
    file the writer left without a directory."""
    with open(path, "rb") as f:
        header = f.read(16)
    if len(header) == 16 and header[:4] == b"II*\x00" and header[4:] == bytes(12):
        return (os.path.getsize(path) - 16) // row_bytes, False
    return scan.tiff_info(path)[1], True


def readable(path):
    """(width, rows, samples) of a file tiffinfo reads, else None."""
    try:
        return scan.tiff_info(path)
    except (subprocess.CalledProcessError, AttributeError):
        return None


class Crash(scan.ScanTest):
    def wait_rows(self, fraction, width=WIDTH, timeout=300):
        """Until the RGB file holds the fraction of the film's lines (a doubled scan writes each line as two rows of
        twice the width)."""
        raw = scan.read_truth()["raw"]
        lines = int(fraction * (raw["film_end_readout"] - raw["film_start_readout"]))
        target = 16 + lines * (width // WIDTH) * width * PIXEL_BYTES[""]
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
        """Until the corrected positive, the last full-roll file of the scan's completion, is being written (under
        its partial name; earlier builds wrote it under the final one)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            folders = self.scan_folders()
            if folders:
                path = os.path.join(folders[0], "fullroll-%s-corrected.tif" % os.path.basename(folders[0]))
                for name in (path + ".partial", path):
                    if os.path.exists(name) and os.path.getsize(name) > 4 << 20:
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
        self.fail("no frame file was written; the program's last lines:\n" + "\n".join(self.lines()[-40:]))

    def crash_and_recover(self, moment):
        truth = scan.read_truth()
        recording = windows_path(os.path.join(scan.ROLL, "raw-sensor.bin"))
        width = 2 * WIDTH if moment == "doubled" else WIDTH
        if moment == "doubled":
            self.start("--replay=" + recording, "--2x", settle_line="[CONN] Connected (Replay)")
            self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=15)
        else:
            self.start_on(recording)
        self.key(ord("S"))
        if moment == "early":
            self.wait_rows(0.25)
        elif moment in ("middle", "doubled"):
            self.wait_rows(0.55, width)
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
        for suffix, pixel_bytes in PIXEL_BYTES.items():
            path = os.path.join(folder, "fullroll-%s%s.tif" % (stamp, suffix))
            if os.path.exists(path):
                recorded[suffix] = lines_on_disk(path, width * pixel_bytes)
        corrected = os.path.join(folder, "fullroll-%s-corrected.tif" % stamp)
        corrected_at_kill = None
        for name in (corrected + ".partial", corrected):
            if os.path.exists(name) and corrected_at_kill is None:
                corrected_at_kill = (os.path.basename(name),) + lines_on_disk(name, width * 6)

        # Restarted as an operator would, without "--2x" whatever the killed run had.
        self.start_on(self.replay_file())
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=120)
        recovery = [scan.message_text(line) for line in self.lines() if "[RECOVERY]" in line]
        recovered = {}
        for suffix in recorded:
            recovered[suffix] = readable(os.path.join(folder, "fullroll-%s%s.tif" % (stamp, suffix))) or (0, 0, 0)
        corrected_after = readable(corrected) if os.path.exists(corrected) else None
        figure = "%-10s %s" % (moment, ", ".join("fullroll%s %d lines on disk -> %d lines of %d pixels (%s)" % (
            suffix or "-rgb", recorded[suffix][0], recovered[suffix][1], recovered[suffix][0],
            "finished before the kill" if recorded[suffix][1] else "finished by recovery") for suffix in recorded))
        if corrected_at_kill:
            figure += ", corrected %d lines on disk in %s -> %s" % (
                corrected_at_kill[1], corrected_at_kill[0],
                "%d lines after restart" % corrected_after[1] if corrected_after else "none after restart")
        for line in recovery:
            print("    " + line)
        print("    " + figure)
        FIGURES.append(figure)

        for suffix, (lines, finished) in recorded.items():
            path = os.path.join(folder, "fullroll-%s%s.tif" % (stamp, suffix))
            self.assertEqual((recovered[suffix][0], recovered[suffix][2]), (width, 4 if suffix == "-rgbi" else 3), path)
            self.assertEqual(recovered[suffix][1], lines,
                             "%s: lines on disk at the kill against lines after the restart" % path)
        self.assertIn("", recorded, "the RGB full roll exists")
        rows = recovered[""][1]
        sidecar = os.path.join(folder, "fullroll-%s.json" % stamp)
        if not all(recorded[suffix][1] for suffix in ("", "-rgbi") if suffix in recorded):
            self.assertEqual(scan.jq(".recovered", sidecar), "true")
        if moment == "completion":
            # The positive is made again from the whole RGB roll; the sidecar, still in its start form at the kill,
            # counts the roll's lines.
            self.assertIsNotNone(corrected_at_kill, "the corrected positive was being written at the kill")
            self.assertEqual(corrected_after, (width, rows, 3), "the corrected positive against the RGB roll")
            self.assertFalse(os.path.exists(corrected + ".partial"))
            self.assertTrue(self.has_line("[RECOVERY] Corrected positive redone: "), "\n".join(recovery))
            self.assertEqual((scan.jq(".scan_lines", sidecar), scan.jq(".partial", sidecar),
                              scan.jq(".recovered", sidecar)), (str(rows), "false", "true"))
        # No frame of the roll was saved: whatever the moment, this start names it for Shift+R. A roll killed while
        # it was recorded is named because the recovery finished its full roll.
        self.program.wait_line("[STATUS] Frame save of %s did not finish - press Shift+R to save its frames again"
                               % stamp)
        if moment in ("early", "middle", "end", "doubled"):
            self.assertTrue(self.has_line("[RECOVERY] Frames of %s noted as not saved: its full roll was finished by "
                                          "the recovery" % windows_path(folder)), "\n".join(recovery))

        mark = len(self.lines())
        self.key(ord("R"), "shift")
        done = self.program.wait_line(lambda line: "[SAVE] Done: success=" in line, timeout=300, since=mark)
        self.assertIn("success=True", done)
        saved = len(os.listdir(os.path.join(folder, "negative")))
        # Whole frames in the recovered lines must all be saved; a frame cut by the kill may be saved as well. The
        # truth places frames in lines of the film, which doubled output writes as two rows each.
        film_lines = rows // (width // WIDTH)
        whole = sum(1 for f in truth["frames"] if f["right"] <= film_lines)
        touched = sum(1 for f in truth["frames"] if f["left"] < film_lines)
        FIGURES[-1] += "; truth frames whole %d, touched %d; saved %d" % (whole, touched, saved)
        self.assertGreaterEqual(saved, whole, done)
        self.assertLessEqual(saved, max(touched, 1), done)
        self.assertEqual(len(os.listdir(os.path.join(folder, "positive_TIFF"))), saved)
        self.assertFalse([n for n in os.listdir(os.path.join(folder, "negative")) if n.endswith(".partial")])
        if moment == "doubled":
            # A doubled roll is detected at the normal resolution: the camera of the roll, not of one twice as long.
            description = os.path.join(folder, "fullroll-%s.json" % stamp)
            self.assertEqual(scan.jq(".detection.cameraType", description), truth["camera_type"], done)
        self.assertEqual(self.close_and_wait(), 0)


def add_moment(moment):
    setattr(Crash, "test_kill_" + moment, lambda self: self.crash_and_recover(moment))


for name in MOMENTS:
    add_moment(name)


def report():
    for line in FIGURES:
        print(line)


if __name__ == "__main__":
    scan.run_roll_tests(
        "crash tests", "norvale-crash-",
        add_arguments=lambda parser: parser.add_argument("--moments", default=",".join(MOMENTS)),
        default_tests=lambda args: ["Crash.test_kill_" + m for m in args.moments.split(",")], report=report)
