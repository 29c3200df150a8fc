#!/usr/bin/env python3
"""The vendor's road through the real PakonScan.exe under Wine: the stand-in COM server installed and registered in
the session's prefix as the vendor's is (regsvr32), no USB scanner. The stand-in sends what the vendor's server
sends during a scan and holds a synthesised roll in its save group; the synthesiser's truth, tiffinfo, ImageMagick,
curl, tar and the stand-in's journal check what the program did with it.

  com_road_wine_test.py --exe PakonScan.exe --probe window-probe.exe --standin standin_tlx.dll
                        --imaging PakonIMAu.dll --hook hook.dll --synth synth-roll --out DIR [unittest args]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "probe"))
import main_window_wine_test as window  # noqa: E402
from main_window_wine_test import INSTALLATION, PREFERENCES, WindowTest, reg_delete, reg_query, reg_set  # noqa: E402
from probe import Session, log_seconds, windows_path  # noqa: E402

WM_FILM_ENDED = 0x8009
SERVER = r"C:\Program Files\Pakon\F-X35 COM SERVER"
CLSID = "{EA82986B-E47C-4C0F-97EA-FB50ED216D2E}"
# What the vendor's server reports: HwProgress "no film" during the post-connection cool-down; for a scan the scan
# start, the warm-up's end, film in the guide and its data, and the scan's end.
SCAN_EVENTS = ["awakeinit=12:0", "awake=34:0,34:1000,12:5,12:5,34:3000", "awakegap=300"]
ARGS = None
ROLL = None      # the synthesised roll folder (roll-scan-rgb.tif, truth.json)
FOLDER = None    # the server's folder in the prefix (Unix path)


def truth():
    with open(os.path.join(ROLL, "truth.json")) as f:
        return json.load(f)


def journal():
    """The stand-in's journal: (method, args) per call."""
    path = os.path.join(FOLDER, "standin-journal.txt")
    if not os.path.exists(path):
        return []
    calls = []
    with open(path, errors="replace") as f:
        for line in f:
            words = line.split()
            args = next((w[len("args="):] for w in words if w.startswith("args=")), "")
            calls.append((words[0], args))
    return calls


def count(calls, method):
    return sum(1 for name, _ in calls if name == method)


def refused(method):
    """The calls of `method` in the stand-in's journal that did not answer S_OK."""
    path = os.path.join(FOLDER, "standin-journal.txt")
    with open(path, errors="replace") as f:
        return [line for line in f if line.startswith(method + " ") and "result=0x00000000" not in line]


class ComRoadTest(WindowTest):
    """Each test starts the program against the installed stand-in, with a fresh output folder and journal."""

    def setUp(self):
        super().setUp()
        self.out = tempfile.mkdtemp(dir=window.SCRATCH, prefix="out-")
        reg_set(PREFERENCES, "OutputDirectory", windows_path(self.out) + "\\")
        reg_delete(INSTALLATION, "HookLibraryPath")
        self.control()

    def tearDown(self):
        super().tearDown()
        reg_delete(INSTALLATION, "HookLibraryPath")

    def control(self, *lines, events=SCAN_EVENTS, roll=None):
        write_control(FOLDER, roll or ROLL, events, lines)

    def connect(self):
        self.start(settle_line="[DISCOVERY] Connected via Kernel (COM)")
        # The stand-in's event 300 ms after InitializeScanner reaches the window through the callback sink and ends
        # the post-init cooldown early when it comes during it. On a loaded machine the window was seen to become
        # ready only after the event, which it then took before the cooldown, and the cooldown ran its three seconds.
        self.program.wait_line("[EVENT] op=12 status=0 (0x00000000)", timeout=30)
        self.program.wait_line(lambda line: any(text in line for text in (
            "[INIT] HwProgress during cooldown (status=0x00000000), clearing cooldown early",
            "[INIT] Post-init cooldown done, scan enabled")), timeout=30)
        # The program writes its default folder when it finds none: a test that went on would save into (and
        # reprocess from) the folder every other test shares.
        self.assertEqual(reg_query(PREFERENCES, "OutputDirectory"), windows_path(self.out) + "\\",
                         "the program did not find the test's output folder")

    def machine_lines(self, after=0):
        return [line.split(" ", 1)[1] for line in self.lines()[after:] if "[SM] " in line]

    def roll_folder(self):
        [folder] = [d for d in (os.path.join(self.out, n) for n in os.listdir(self.out)) if os.path.isdir(d)]
        return folder

    def check_routes(self, width, height, released=False):
        """The HTTP server answers from the roll in the save group, which the scanner save reads at the same time.
        The window releases the group when its save has ended; the server's state stays as it was, so /info still
        reports the roll, and the vendor calls of /tile and /strip go to the released group: /tile gives its failure
        reply, /strip an archive without tiles."""
        def get(path, output=None):
            command = ["curl", "-s", "--max-time", "120", "-o", output or "-", "-w", "%{http_code}",
                       "http://127.0.0.1:8085" + path]
            before = len(self.lines())
            reply = subprocess.run(command, capture_output=True, check=True).stdout.decode("latin-1")
            self.served(path, before)
            return reply
        reply = get("/info")
        body = json.loads(reply[:-3])
        self.assertEqual((reply[-3:], body["ready"], body["length"], body["height"]), ("200", True, width, height))
        tile = os.path.join(window.SCRATCH, "tile.tif")
        if released:
            self.assertEqual(get("/tile?left=0&width=1000", tile), "500")
            with open(tile, errors="replace") as f:
                self.assertRegex(f.read(), r"^(PutPictureFramingUserInfo|ClientMemoryBufferAdd|SaveToClientMemory) "
                                           r"failed: 0x[0-9A-F]{8}$")
        else:
            self.assertEqual(get("/tile?left=0&width=1000", tile), "200")
            info = subprocess.run(["tiffinfo", tile], check=True, capture_output=True, text=True).stdout
            self.assertIn("Image Width: 1000 Image Length: %d" % height, info)
        strip = os.path.join(window.SCRATCH, "strip.tar")
        self.assertEqual(get("/strip?step=3000", strip), "200")
        names = subprocess.run(["tar", "-tf", strip], check=True, capture_output=True, text=True).stdout.split()
        tiles = (width + 2999) // 3000
        self.assertEqual(names[0], "manifest.json")
        self.assertEqual(len(names), 1 if released else 1 + tiles, names)
        if not released:
            with tarfile.open(strip) as archive:
                last = archive.getmembers()[-1]
            self.assertEqual(last.size, (width - (tiles - 1) * 3000) * height * 3 * 2)


class ComRoad(ComRoadTest):
    def test_s_scans_saves_every_frame_releases_the_group_once_and_the_server_answers(self):
        self.connect()
        before = len(self.lines())
        self.key(ord("S"))
        self.program.wait_line("[SM] Scanning -> Saving (trigger=ScanFinishedClean)", timeout=120, since=before)
        # The window prepares the save group on the transition; the routes answer from it once it is ready.
        self.program.wait_line("[SERV] Save group ready: ", timeout=60, since=before)
        width, height = truth()["width"], truth()["height"]
        self.check_routes(width, height)
        released = self.program.wait_line("[SAVE] ReleaseSaveGroup -> ", timeout=300, since=before)
        self.assertTrue(released.endswith("[SAVE] ReleaseSaveGroup -> 0x00000000"), released)
        self.program.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)", since=before)
        frames = len(truth()["frames"])
        done = self.program.wait_line("[SAVE] Done: success=", since=before)
        self.assertIn("success=True msg=Saved %d frames" % frames, done)
        self.assertEqual(self.machine_lines(before), [
            "[SM] Ready -> WarmingUp (trigger=ScanPressed)",
            "[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)",
            "[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)",
            "[SM] Scanning -> Saving (trigger=ScanFinishedClean)",
            "[SM] Saving -> ScanComplete (trigger=SaveDone)"])
        for line in self.lines()[before:]:
            if "[SM] " in line or "[SAVE] " in line:
                print("    " + line)

        # The full roll at the geometry the server reported, and one negative per frame of the truth.
        folder = self.roll_folder()
        stamp = os.path.basename(folder)
        info = subprocess.run(["tiffinfo", os.path.join(folder, "fullroll-%s.tif" % stamp)], check=True,
                              capture_output=True, text=True).stdout
        self.assertIn("Image Width: %d Image Length: %d" % (width, height), info)
        # The frames cut where the synthesiser put them (a few columns of edge finding apart).
        cuts = [tuple(map(int, m.groups())) for m in
                (re.search(r"\[SAVE\] === Frame \d+: \[(\d+)\.\.(\d+)\)", line) for line in self.lines()[before:]) if m]
        placed = [(frame["left"], frame["right"]) for frame in truth()["frames"]]
        print("    frames cut %s, truth %s" % (cuts, placed))
        self.assertEqual(len(cuts), len(placed))
        for (left, right), (true_left, true_right) in zip(cuts, placed):
            self.assertLessEqual(max(abs(left - true_left), abs(right - true_right)), 8, (cuts, placed))
        negatives = sorted(os.listdir(os.path.join(folder, "negative")))
        self.assertEqual(len(negatives), frames, negatives)
        for name in negatives:
            mean = subprocess.run(["identify", "-format", "%[fx:mean]", os.path.join(folder, "negative", name)],
                                  check=True, capture_output=True, text=True).stdout
            self.assertGreater(float(mean), 0.01, name + " is black")

        # In ScanComplete, after the window's release.
        self.check_routes(width, height, released=True)
        self.assertFalse([line for line in self.lines() if "[SM] ScanComplete -> " in line])

        # The journal: every lent block taken back, the group released once.
        calls = journal()
        lent, back = count(calls, "ClientMemoryBufferAdd"), count(calls, "ClientMemoryBufferClear")
        self.assertGreater(lent, 0)
        self.assertEqual(lent, back)
        self.assertEqual(count(calls, "ReleaseSaveGroup"), 1)
        print("    stand-in journal: %d calls, %d windows lent, %d taken back, %d StartScan, %d ReleaseSaveGroup, "
              "%d Awake" % (len(calls), lent, back, count(calls, "StartScan"), count(calls, "ReleaseSaveGroup"),
                            count(calls, "Awake")))

        shot = os.path.join(ARGS.out, "com-road-scan-complete.bmp")
        self.probe("screenshot", windows_path(shot))
        subprocess.run(["convert", shot, os.path.join(ARGS.out, "com-road-scan-complete.png")], check=True)
        self.assertEqual(self.close_and_wait(), 0)

    def test_s_is_refused_while_a_reprocess_holds_the_run_slot(self):
        # A reprocess of a long full roll in the output folder keeps the one run slot for a while.
        folder = os.path.join(self.out, "2026-05-01-195447")
        os.makedirs(folder)
        window.write_roll_tiff(os.path.join(folder, "fullroll-2026-05-01-195447.tif"), 15000, 1200)
        self.connect()
        self.key(ord("R"), "shift")
        self.program.wait_line("[SAVE] Progress: frame 1/", timeout=120)
        before = len(self.lines())
        self.key(ord("S"))
        self.program.wait_line("[SCAN] Busy, scan refused (a save is running)", since=before)
        self.program.wait_line("[STATUS] Another save is still running - try again when it has finished",
                               since=before)
        self.program.wait_line("[SAVE] Done: success=", timeout=300, since=before)
        self.assertEqual(self.machine_lines(before), [])
        calls = journal()
        self.assertEqual((count(calls, "StartScan"), count(calls, "ReleaseSaveGroup")), (0, 0))
        self.assertFalse(self.has_line("[SAVE] ReleaseSaveGroup"))
        self.assertEqual(self.close_and_wait(), 0)

    def test_closing_during_an_eject_does_not_wait_for_the_move(self):
        # The server's move returns only when the film has moved out (here 20 s).
        self.control("movehold=20000")
        self.connect()
        self.probe("post", WM_FILM_ENDED, 0, 0)
        self.program.wait_line("[SCAN] WM_FILM_ENDED: transitioning to Saving, eject on driver thread")
        # The window is closed once the move runs: the stand-in journals a held move as it starts.
        deadline = time.time() + 60
        while count(journal(), "MoveFilmHeld") == 0 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(count(journal(), "MoveFilmHeld"), 1, "the eject's move never started")
        self.assertEqual(self.close_and_wait(), 0)
        # The process ended while the move still ran: the UI thread never waited for it.
        self.assertEqual(count(journal(), "MoveFilm"), 0)

    def test_closing_during_the_scanner_save_waits_for_it_within_the_bound(self):
        self.connect()
        self.key(ord("S"))
        self.program.wait_line("[SAVE] Progress: frame 1/", timeout=300)
        self.probe("close")
        self.assertEqual(self.program.wait(timeout=60), 0)
        lines = self.lines()
        exiting = next(i for i, line in enumerate(lines) if line.endswith("Exiting."))
        ended = [i for i, line in enumerate(lines) if "[SAVE] Cancelled after " in line or "[SAVE] Done! Saved " in line]
        # The save ended (cancelled, or done when every frame had started) before the process did.
        self.assertTrue(ended and ended[0] < exiting, "\n".join(lines[-30:]))
        self.assertFalse(self.has_line("[EXIT] Background threads still running"))

    def test_closing_during_the_roll_fetch_stops_it_before_the_connection_closes(self):
        # Each window of the roll takes 1.5 s to render: the window is closed while the first one renders.
        self.control("savehold=1500")
        self.connect()
        self.key(ord("S"))
        self.program.wait_line("[SAVE] Full roll tile 0/", timeout=300)
        self.probe("close")
        self.assertEqual(self.program.wait(timeout=120), 0)
        # Only the partial full roll remains: no file under the full roll's name, no frame file.
        folder = self.roll_folder()
        files = sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)
        self.assertEqual(files, ["fullroll-%s.tif.partial" % os.path.basename(folder)], files)
        lines = self.lines()
        self.assertFalse([line for line in lines if "[SAVE] Wrote " in line or "[SAVE] Done!" in line])
        # The shutdown's own time, from the window's first shutdown step to the end, by the program's log stamps.
        stamp = lambda text: log_seconds(next(line for line in lines if text in line))
        took = stamp("Exiting.") - stamp("[AUDIO] Shutdown complete")
        print("    shutdown took %.3f s" % took)
        self.assertLess(took, 10)
        exiting = next(i for i, line in enumerate(lines) if line.endswith("Exiting."))
        [cut] = [i for i, line in enumerate(lines) if "[SAVE] Full roll TIFF failed: cut short by the program's "
                 "exit after " in line]
        self.assertLess(cut, exiting)
        print("    " + lines[cut])
        # Every window asked for was rendered (none refused by a closed connection), each block taken back, and
        # the roll stays in the server's group.
        self.assertEqual(refused("SaveToClientMemory"), [])
        calls = journal()
        self.assertEqual(count(calls, "ClientMemoryBufferAdd"), count(calls, "ClientMemoryBufferClear"))
        self.assertLess(count(calls, "SaveToClientMemory"), 7)
        self.assertEqual(count(calls, "ReleaseSaveGroup"), 0)
        self.assertFalse(self.has_line("[EXIT] "))

    def test_a_roll_the_server_refuses_or_lies_about_gives_a_clear_error_and_no_frames(self):
        every = "No picture from the scanner: every window of the roll was refused"
        # Every window refused, every header lying, and the second of seven windows refused.
        for fault, message in (("fail=SaveToClientMemory:0:0x80004005", every), ("lie=width", every),
                               ("fail=SaveToClientMemory:2:0x80004005",
                                "No frames saved: the scanner refused 1 of 7 windows of the roll (black in the full "
                                "roll TIFF)")):
            self.control(fault)
            self.connect()
            before = len(self.lines())
            self.key(ord("S"))
            done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=before)
            self.assertTrue(done.endswith("success=False msg=" + message), done)
            # The save ran, so the group is released as after every save; the full roll is the record.
            self.program.wait_line("[SAVE] ReleaseSaveGroup -> 0x00000000", since=before)
            self.program.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)", since=before)
            folder = self.roll_folder()
            frames = [name for _, _, names in os.walk(folder) for name in names if not name.startswith("fullroll-")]
            self.assertEqual(frames, [], fault)
            self.assertEqual(count(journal(), "ClientMemoryBufferAdd"), count(journal(), "ClientMemoryBufferClear"))
            self.assertEqual(self.close_and_wait(), 0)
            shutil.rmtree(folder)

    def test_a_failed_preparation_saves_nothing_and_keeps_the_roll_in_the_server(self):
        # The preparation fails on the first scan (no roll size ever read), and after a scan that saved (the size
        # read then belongs to the roll before).
        for fault, scans in (("fail=MoveOldestRollToSaveGroup:1:0x80004005", 1), ("fail=GetStripInfo:2:0x80004005", 2)):
            self.control(fault)
            self.connect()
            for _ in range(scans - 1):
                before = len(self.lines())
                self.key(ord("S"))
                done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=before)
                self.assertIn("success=True msg=Saved %d frames" % len(truth()["frames"]), done)
                self.program.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)", since=before)
            before = len(self.lines())
            self.key(ord("S"))
            failure = fault.split("=")[1].split(":")[0] + " failed: 0x80004005"
            done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=before)
            self.assertTrue(done.endswith("success=False msg=Save failed: " + failure), done)
            self.program.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)", since=before)
            later = [line.split(" ", 1)[1] for line in self.lines()[before:]]
            self.assertIn("[EVENT] No COM-based save: the save group was not prepared (%s); the roll stays in the "
                          "scanner's server" % failure, later)
            self.assertIn("[SAVE] Save group kept: no scanner save ran", later)
            self.assertFalse([line for line in later if line.startswith("[EVENT] Starting COM-based save")
                              or line.startswith("[SAVE] ReleaseSaveGroup")], later)
            # Only a save that ran released the group; the failed roll is still the server's.
            self.assertEqual(count(journal(), "ReleaseSaveGroup"), scans - 1)
            self.assertEqual(self.close_and_wait(), 0)
            shutil.rmtree(self.out)
            os.makedirs(self.out)

    def test_a_roll_killed_while_its_positive_is_made_is_named_and_shift_r_saves_it(self):
        # A longer roll, so that its full-roll positive takes a while.
        long_roll = make_roll(ARGS.synth, os.path.join(window.SCRATCH, "long-roll"), frames=12, height=2000)
        with open(os.path.join(long_roll, "truth.json")) as f:
            frames = len(json.load(f)["frames"])
        self.control(roll=long_roll)
        self.connect()
        self.key(ord("S"))
        self.program.wait_line("[SAVE] Correcting fullroll positive: ", timeout=300)
        folder = self.roll_folder()
        stamp = os.path.basename(folder)
        partial = os.path.join(folder, "fullroll-%s-corrected.tif.partial" % stamp)
        deadline = time.time() + 60
        while not os.path.exists(partial) and time.time() < deadline:
            time.sleep(0.01)
        self.program.process.kill()
        self.program.process.wait()
        self.program = None
        # Killed while the positive was written: its partial file is there, and no frame was begun.
        self.assertTrue(os.path.exists(partial), "the positive was not being written at the kill")
        self.assertEqual(os.listdir(os.path.join(folder, "negative")), [])
        self.assertTrue(os.path.isfile(os.path.join(folder, "frames-not-saved.txt")))

        # The next start names the roll; Shift+R saves its frames into its own folder.
        self.connect()
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=120)
        deadline = time.time() + 30
        while self.text(107)["text"] != "Shift+R: " + stamp and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.text(107)["text"], "Shift+R: " + stamp)
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        done = self.program.wait_line("[SAVE] Done: success=", timeout=300, since=mark)
        self.assertIn("success=True msg=Saved %d frames to %s\\" % (frames, windows_path(folder)), done)
        self.assertEqual(len(os.listdir(os.path.join(folder, "negative"))), frames)
        self.assertFalse(os.path.exists(os.path.join(folder, "frames-not-saved.txt")))
        self.assertEqual(self.close_and_wait(), 0)

    def test_the_server_gone_mid_scan_disconnects_reports_nothing_complete_and_reconnects(self):
        # The scan starts and the film is seen; then the server process ends.
        self.control("goneafter=StartScan", events=SCAN_EVENTS[:1] + ["awake=34:0,34:1000,12:5", "awakegap=300"])
        self.connect()
        before = len(self.lines())
        self.key(ord("S"))
        self.program.wait_line("[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)", since=before)
        self.program.wait_line("[COM] Scanner appears disconnected, resetting...", timeout=60, since=before)
        self.program.wait_line("[SM] Scanning -> Disconnected (trigger=Disconnected)", since=before)
        self.assertEqual(self.text(106)["text"], "Scanner disconnected")
        # The server is back: the next attempt connects again.
        self.control()
        mark = len(self.lines())
        self.program.wait_line("[DISCOVERY] Connected via Kernel (COM)", timeout=120, since=mark)
        self.program.wait_line("-> Ready (trigger=InitSuccess)", timeout=30, since=mark)
        later = self.lines()[before:]
        self.assertFalse([line for line in later if "ScanComplete" in line or "[SAVE] Done" in line
                          or "ReleaseSaveGroup" in line])
        self.assertEqual(self.close_and_wait(), 0)


class Hook(ComRoadTest):
    def hook_lines(self):
        """The hook's and the vendor library's load lines, from their tags on: the first step of a discovery attempt
        shares its console line with the attempt's "Trying ..." prefix."""
        found = []
        for line in self.lines():
            at = min((line.find(tag) for tag in ("[HOOK] ", "[COM] Loaded ") if tag in line), default=-1)
            if at >= 0:
                found.append(line[at:])
        return found

    def test_a_named_library_is_loaded_before_the_vendor_library(self):
        hook = os.path.join(window.SCRATCH, "norvale_hook.dll")
        shutil.copy(ARGS.hook, hook)
        reg_set(INSTALLATION, "HookLibraryPath", windows_path(hook))
        self.connect()
        lines = self.hook_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^\[HOOK\] norvale_hook\.dll loaded EARLY at 0x[0-9A-F]+$")
        self.assertTrue(lines[1].startswith("[COM] Loaded PakonIMAu.dll at "), lines)
        self.assertEqual(self.close_and_wait(), 0)

    def test_a_missing_file_and_an_empty_setting_load_nothing(self):
        for value in (windows_path(os.path.join(window.SCRATCH, "missing.dll")), ""):
            reg_set(INSTALLATION, "HookLibraryPath", value)
            self.connect()
            lines = self.hook_lines()
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("[COM] Loaded PakonIMAu.dll at "), lines)
            self.assertEqual(self.close_and_wait(), 0)


def make_roll(synth, folder, frames=6, height=500):
    """The roll the stand-in holds in its save group: roll-scan-rgb.tif and truth.json."""
    subprocess.run([synth, "--out", folder, "--seed", "11", "--frames", str(frames), "--height", str(height),
                    "--difficulty", "easy", "--threads", "2"], check=True, stdout=subprocess.DEVNULL)
    return folder


def install_server(session, standin, imaging):
    """The stand-in server and imaging library in the vendor's folder of the prefix, registered; the folder."""
    folder = session.unix_path(SERVER)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(standin, folder)
    shutil.copy(imaging, folder)
    code, out = session.run("regsvr32", "/s", SERVER + "\\" + os.path.basename(standin))
    if code != 0:
        raise RuntimeError("regsvr32 refused the stand-in server: " + out)
    return folder


def remove_server(session, standin, folder):
    session.run("regsvr32", "/s", "/u", SERVER + "\\" + os.path.basename(standin))
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)


def write_control(folder, roll, events=SCAN_EVENTS, lines=()):
    """The stand-in's behaviour for the next connection; a changed file starts a new journal."""
    text = "\n".join(["roll=" + windows_path(os.path.join(roll, "roll-scan-rgb.tif"))] + list(events) +
                     list(lines)) + "\n"
    with open(os.path.join(folder, "standin-control.txt"), "w") as f:
        f.write(text)
    journal_path = os.path.join(folder, "standin-journal.txt")
    if os.path.exists(journal_path):
        os.remove(journal_path)


def main():
    global ARGS, ROLL, FOLDER
    parser = argparse.ArgumentParser()
    for name in ("exe", "probe", "standin", "imaging", "hook", "synth", "out"):
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    os.makedirs(args.out, exist_ok=True)
    ARGS = window.ARGS = args
    window.SCRATCH = tempfile.mkdtemp(prefix="norvale-com-road-")
    window.SESSION = session = Session(window.SCRATCH)
    ok = False
    try:
        ROLL = make_roll(args.synth, os.path.join(window.SCRATCH, "roll"))
        FOLDER = install_server(session, args.standin, args.imaging)
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        # The session's other tests must find neither a vendor server nor the driver type saved here.
        if FOLDER:
            remove_server(session, args.standin, FOLDER)
        reg_delete(INSTALLATION)
        reg_delete(PREFERENCES)
        session.close()
        shutil.rmtree(window.SCRATCH, ignore_errors=True)
    print("com road tests: " + ("OK" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
