#!/usr/bin/env python3
"""Save runs under Wine: the real PakonScan.exe on the replay driver, with full rolls laid into its output folder.
The start-up notice of a roll whose frames are unsaved is shown in the window and names the roll that Shift+R then
saves, into the roll's own folder even after the output folder changed; a frame save still waiting at the exit, or
closed before it finished, is noted in its roll folder and named at every start until its frames are saved; a roll
from which nothing can be saved (its full roll unreadable or gone) is named no more, and a press on it saves no other
roll; Shift+R pressed again at once starts no second run.

  save_runs_wine_test.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --out DIR [unittest args]
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "probe"))
import main_window_wine_test as window  # noqa: E402
import scan_cycle_wine_test as scan  # noqa: E402
from main_window_wine_test import PREFERENCES, reg_set  # noqa: E402
from probe import windows_path  # noqa: E402

FILM_MESSAGE = 107
NOTE = "frames-not-saved.txt"


def unix_path(path):
    """A Z: path of the program as a path here."""
    return path[2:].replace("\\", "/") if path[:2].upper() == "Z:" else path


class SaveRuns(scan.ScanTest):
    def roll(self, stamp, width=3000, rows=300):
        """A roll folder of the output folder with its full roll; the full roll's path."""
        folder = os.path.join(self.out, stamp)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "fullroll-%s.tif" % stamp)
        window.write_roll_tiff(path, width, rows)
        return path

    def wait_text(self, control, text, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            shown = self.text(control)["text"]
            if shown == text:
                return
            time.sleep(0.1)
        self.fail("control %d shows %r, not %r" % (control, shown, text))

    def assert_painted_on_one_line(self):
        """The film message (client 30, 42, 175 x 20) shows its text in one line: text-coloured pixels in the line's
        rows, none below (a text too long would break onto a second line, mostly cut off)."""
        deadline = time.time() + 20
        while True:
            shot = self.screenshot("save-runs-notice")
            x0, y0 = self.client_origin()
            face = shot.pixel(x0 + 5, y0 + 5)
            ink = lambda rows: sum(1 for row in shot.region(x0 + 30, y0 + rows[0], 175, rows[1] - rows[0])
                                   for pixel in row if sum(abs(a - b) for a, b in zip(pixel, face)) > 120)
            first, second = ink((42, 56)), ink((56, 62))
            if first > 50 or time.time() > deadline:
                break
            time.sleep(0.2)
        subprocess.run(["convert", os.path.join(window.ARGS.out, "save-runs-notice.bmp"),
                        os.path.join(window.ARGS.out, "save-runs-notice.png")], check=True)
        self.assertGreater(first, 50, "no text painted in the film message")
        self.assertEqual(second, 0, "the film message breaks onto a second line")

    def reading(self, since):
        """The full roll the next run reads, as a path here."""
        line = self.program.wait_line(lambda line: "[REPROCESS] Reading " in line, timeout=120, since=since)
        return os.path.normpath(unix_path(line.split("[REPROCESS] Reading ", 1)[1]))

    def start_names_nothing(self):
        """A start of the program whose check names no roll; closed again."""
        self.start_on(self.replay_file())
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=60)
        self.assertFalse(self.has_line("[RECOVERY] Frame save did not finish"),
                         "\n".join(line for line in self.lines() if "[RECOVERY]" in line))
        self.assertNotEqual(self.text(FILM_MESSAGE)["text"], "Shift+R: 2026-05-01-195400")
        self.assertEqual(self.close_and_wait(), 0)

    def test_the_notice_names_the_roll_shift_r_saves_and_the_window_shows_it(self):
        # The older roll's frame save stopped half-way; a later roll, newest in the folder, is complete.
        older = self.roll("2026-05-01-195400")
        os.makedirs(os.path.join(self.out, "2026-05-01-195400", "negative"))
        with open(os.path.join(self.out, "2026-05-01-195400", "negative", "untouched_01.tif.partial"), "wb") as f:
            f.write(b"II*")
        newest = self.roll("2026-05-01-195500")
        self.start_on(self.replay_file())
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=60)
        self.program.wait_line("[STATUS] Frame save of 2026-05-01-195400 did not finish - press Shift+R to save its "
                               "frames again")
        self.wait_text(FILM_MESSAGE, "Shift+R: 2026-05-01-195400")
        self.assert_painted_on_one_line()

        # Shift+R saves the roll the notice names, not the newest.
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.assertEqual(self.reading(mark), os.path.normpath(older))
        done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=mark)
        self.assertIn("success=True", done)
        self.assertNotEqual(self.text(FILM_MESSAGE)["text"], "Shift+R: 2026-05-01-195400")
        # Then the newest roll again.
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.assertEqual(self.reading(mark), os.path.normpath(newest))
        self.program.wait_line("[SAVE] Done: success=", timeout=300, since=mark)
        self.assertEqual(self.close_and_wait(), 0)

    def test_a_roll_whose_full_roll_cannot_be_read_is_not_named(self):
        broken = os.path.join(self.out, "2026-05-01-195400")
        os.makedirs(os.path.join(broken, "negative"))
        with open(os.path.join(broken, "fullroll-2026-05-01-195400.tif"), "wb") as f:
            f.write(b"not a TIFF file at all")
        with open(os.path.join(broken, "negative", "untouched_01.tif.partial"), "wb") as f:
            f.write(b"II*")
        newest = self.roll("2026-05-01-195500")
        self.start_on(self.replay_file())
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=60)
        self.assertTrue(self.has_line("[RECOVERY] Nothing can be saved from %s: its full roll " % windows_path(broken)),
                        "\n".join(line for line in self.lines() if "[RECOVERY]" in line))
        self.assertFalse(self.has_line("[RECOVERY] Frame save did not finish"))
        self.assertNotEqual(self.text(FILM_MESSAGE)["text"], "Shift+R: 2026-05-01-195400")
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.assertEqual(self.reading(mark), os.path.normpath(newest))
        self.program.wait_line("[SAVE] Done: success=True", timeout=300, since=mark)
        self.assertEqual(self.close_and_wait(), 0)

    def test_a_named_roll_whose_full_roll_went_is_retired_and_no_press_saves_another(self):
        # Roll A's frame save stopped (noted); roll B, newer, is whole. A's full roll is deleted while A is named.
        lost = self.roll("2026-05-01-195400")
        folder = os.path.dirname(lost)
        with open(os.path.join(folder, NOTE), "w") as f:
            f.write("x")
        newest = self.roll("2026-05-01-195500")
        self.start_on(self.replay_file())
        self.wait_text(FILM_MESSAGE, "Shift+R: 2026-05-01-195400")
        os.remove(lost)
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.program.wait_line("[STATUS] Nothing can be saved from 2026-05-01-195400 - see the log", since=mark)
        self.assertTrue(self.has_line("[REPROCESS] Nothing can be saved from %s: it holds no full roll any more; the "
                                      "roll is no longer named as unsaved" % windows_path(folder)),
                        "\n".join(self.lines()[mark:]))
        self.assertFalse(os.path.exists(os.path.join(folder, NOTE)))
        self.assertNotEqual(self.text(FILM_MESSAGE)["text"], "Shift+R: 2026-05-01-195400")
        # The next press saves the newest roll, once: the press on A read nothing.
        second = len(self.lines())
        self.key(ord("R"), "shift")
        self.assertEqual(self.reading(second), os.path.normpath(newest))
        self.program.wait_line("[SAVE] Done: success=True", timeout=300, since=second)
        readings = [line for line in self.lines()[mark:] if "[REPROCESS] Reading " in line]
        self.assertEqual(len(readings), 1, readings)
        self.assertEqual(self.close_and_wait(), 0)

        # Named at no later start.
        self.start_names_nothing()

    def test_a_frame_save_waiting_at_the_exit_is_named_at_the_next_start(self):
        # A long roll's reprocess holds the one run slot while a scan ends: the scan's frame save waits for it.
        self.roll("2026-05-01-195447", 15000, 2400)
        self.start_on(windows_path(os.path.join(scan.ROLL, "raw-sensor.bin")))
        self.key(ord("R"), "shift")
        self.program.wait_line("[SAVE] Progress: frame 1/", timeout=120)
        mark = len(self.lines())
        self.key(ord("S"))
        waiting = self.program.wait_line("[AUTO] Another save is still running; the frame save of ", timeout=300,
                                         since=mark)
        fullroll = waiting.split(" the frame save of ", 1)[1].rsplit(" follows it", 1)[0]
        folder = os.path.dirname(unix_path(fullroll))
        stamp = os.path.basename(folder)
        self.assertFalse(self.has_line("[SAVE] Done: success=True msg=Saved"), "the long run is still saving")
        self.assertEqual(self.close_and_wait(), 0)
        self.assertTrue(self.has_line("[AUTO] Frame save of %s not started: the program is closing" % fullroll),
                        "\n".join(self.lines()[-30:]))
        self.assertTrue(os.path.isfile(os.path.join(folder, NOTE)))

        # The next start names the roll, and Shift+R saves its frames.
        self.start_on(self.replay_file())
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=60)
        self.assertTrue(self.has_line("[RECOVERY] Frame save did not finish in %s" % fullroll.rsplit("\\", 1)[0]),
                        "\n".join(line for line in self.lines() if "[RECOVERY]" in line))
        self.wait_text(FILM_MESSAGE, "Shift+R: " + stamp)
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.assertEqual(self.reading(mark), os.path.normpath(unix_path(fullroll)))
        done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=mark)
        self.assertIn("success=True msg=Saved %d frames" % len(scan.read_truth()["frames"]), done)
        self.assertFalse(os.path.exists(os.path.join(folder, NOTE)))
        self.assertEqual(self.close_and_wait(), 0)

    def test_after_the_output_folder_changed_shift_r_saves_the_named_roll_in_its_own_folder(self):
        # A roll whose frame save stopped before its first file: its folder holds only the full roll and the note.
        fullroll = self.roll("2026-05-01-195400")
        folder = os.path.dirname(fullroll)
        with open(os.path.join(folder, NOTE), "w") as f:
            f.write("x")
        self.start_on(self.replay_file())
        self.wait_text(FILM_MESSAGE, "Shift+R: 2026-05-01-195400")
        # The operator chooses another output folder: the value the output path editor stores.
        chosen = tempfile.mkdtemp(dir=window.SCRATCH, prefix="chosen-")
        reg_set(PREFERENCES, "OutputDirectory", windows_path(chosen) + "\\")
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.assertEqual(self.reading(mark), os.path.normpath(fullroll))
        done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=mark)
        self.assertIn("success=True msg=Saved ", done)
        self.assertTrue(done.endswith(" to %s\\" % windows_path(folder)), done)
        self.assertTrue(os.listdir(os.path.join(folder, "negative")))
        self.assertFalse(os.path.exists(os.path.join(chosen, "2026-05-01-195400")), os.listdir(chosen))
        self.assertFalse(os.path.exists(os.path.join(folder, NOTE)))
        self.program.wait_line(lambda line: line.endswith("[SAVE] Roll folder opened: %s\\" % windows_path(folder)),
                               since=mark)
        self.assertNotEqual(self.text(FILM_MESSAGE)["text"], "Shift+R: 2026-05-01-195400")
        # Saved once: Shift+R now takes the newest roll of the chosen folder, which has none.
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        self.program.wait_line("[REPROCESS] No fullroll TIFF found in output directory", since=mark)
        self.assertEqual(self.close_and_wait(), 0)

        # The next start, in the roll's output folder again, names nothing.
        reg_set(PREFERENCES, "OutputDirectory", windows_path(self.out) + "\\")
        self.start_names_nothing()

    def test_a_frame_save_closed_before_it_finished_is_named_at_every_start(self):
        # Doubled output: four times the pixels of the replayed roll, so the close comes while its frames are saved.
        self.start("--replay=" + windows_path(os.path.join(scan.ROLL, "raw-sensor.bin")), "--2x",
                   settle_line="[CONN] Connected (Replay)")
        self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=15)
        self.key(ord("S"))
        started = self.program.wait_line("[AUTO] Starting frame detection + save from ", timeout=300)
        fullroll = started.split(" save from ", 1)[1]
        self.assertEqual(self.close_and_wait(), 0)
        self.assertFalse(self.has_line("[AUTO] Frame save: Saved "), "the frame save finished before the close")
        print("    closed after %d frame files" % sum(1 for line in self.lines() if "[REPROCESS] Wrote " in line))
        folder = os.path.dirname(unix_path(fullroll))
        stamp = os.path.basename(folder)
        self.assertTrue(os.path.isfile(os.path.join(folder, NOTE)))

        # Named at this start and at the next: Shift+R is not pressed.
        for start in ("the first", "the second"):
            self.start_on(self.replay_file())
            self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=120)
            named = "[RECOVERY] Frame save did not finish in %s: " % fullroll.rsplit("\\", 1)[0]
            self.assertTrue(self.has_line(named),
                            "%s start: %s" % (start, "\n".join(line for line in self.lines() if "[RECOVERY]" in line)))
            self.wait_text(FILM_MESSAGE, "Shift+R: " + stamp)
            self.assertEqual(self.close_and_wait(), 0)
        self.assertTrue(os.path.isfile(os.path.join(folder, NOTE)))

    def test_shift_r_pressed_again_at_once_starts_no_second_run(self):
        self.roll("2026-05-01-195447", 6000, 600)
        self.start_on(self.replay_file())
        mark = len(self.lines())
        # Three presses in one burst: the second and third arrive before the first run's thread has begun.
        self.probe("input", "shift", ord("R"), ord("R"), ord("R"))
        self.program.wait_line("[SAVE] Done: success=", timeout=300, since=mark)
        time.sleep(2)
        later = [scan.message_text(line) for line in self.lines()[mark:]]
        self.assertEqual(sum(1 for line in later if line.startswith("[REPROCESS] Reading ")), 1, "\n".join(later))
        self.assertEqual(sum(1 for line in later if line == "[REPROCESS] Busy, ignoring Shift+R (a save is running)"),
                         2, "\n".join(later))
        self.assertFalse([line for line in later if line.startswith("[REPROCESS] Another save is still running")])
        self.assertEqual(sum(1 for line in later if line.startswith("[SAVE] Done: success=")), 1, "\n".join(later))
        self.assertEqual(self.close_and_wait(), 0)


if __name__ == "__main__":
    scan.run_roll_tests("save runs tests", "norvale-save-runs-")
