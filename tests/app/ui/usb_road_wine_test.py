#!/usr/bin/env python3
"""The scanner's own road under Wine: the unchanged PakonScan.exe finds a simulated scanner through stand-ins of
"setupapi.dll" and "winusb.dll" (installed in the session prefix's system folder, chosen by DLL overrides for the
program's process only), and scans a short synthetic roll from it. The synthesiser's truth is the oracle for the
frames; the stand-in's journal says what the scanner was told; tiffinfo and jq read the files back.

  usb_road_wine_test.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --standin DIR --out DIR
                        [unittest args]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "probe"))
import main_window_wine_test as window  # noqa: E402
from main_window_wine_test import PREFERENCES, VK_ESCAPE, WindowTest, reg_set  # noqa: E402
from probe import Program, Session, windows_path  # noqa: E402
from scan_cycle_wine_test import check_full_roll, jq, message_text  # noqa: E402

STANDIN = None
SYNTH = None
ROLL = None
LIBRARIES = ("winusb.dll", "setupapi.dll")
# The scan's motor speed and the eject's, as the packets to the main controller carry them.
SCAN_SPEED, EJECT_SPEED = "02 05 24 02 A5 12 06", "02 05 24 02 A5 24 0C"
MOTOR_FORWARD, MOTOR_STOP = "04 03 24 00 A0", "04 03 24 00 A2"
LEDS_ON, LEDS_OFF = "02 04 24 01 D2 01", "02 04 24 01 D2 00"
CONNECTION_STATUS, FILM_MESSAGE = 106, 107


def make_roll(folder):
    subprocess.run([SYNTH, "--out", folder, "--seed", "7", "--camera", "half", "--frames", "3",
                    "--difficulty", "easy", "--raw", "--layouts", "none", "--leader-length", "100",
                    "--trailer-length", "100", "--raw-air-lead", "40", "--raw-air-trail", "520",
                    "--flat-frames", "100", "--threads", "3"], check=True, stdout=subprocess.DEVNULL)
    return folder


def system_folder():
    return os.path.join(window.SESSION.env["WINEPREFIX"], "drive_c", "windows", "system32")


def install_standins():
    """Copies the two stand-ins over the prefix's own files, which are kept to be put back."""
    for name in LIBRARIES:
        target = os.path.join(system_folder(), name)
        if os.path.exists(target) and not os.path.exists(target + ".norvale-kept"):
            shutil.copy2(target, target + ".norvale-kept")
        shutil.copy2(os.path.join(STANDIN, name), target)


def firmware_file():
    """The firmware the boot loader is sent, where the program looks first: a few records of Intel HEX."""
    return os.path.join(window.SESSION.env["WINEPREFIX"], "drive_c", "scanner", "Pakon8.hex")


def write_firmware():
    os.makedirs(os.path.dirname(firmware_file()), exist_ok=True)
    with open(firmware_file(), "wb") as f:
        for address in range(0, 0x200, 16):
            data = bytes((address + 7 * i) & 0xFF for i in range(16))
            record = bytes([16, address >> 8, address & 0xFF, 0]) + data
            f.write((":%s%02X\r\n" % (record.hex().upper(), (-sum(record)) & 0xFF)).encode())
        f.write(b":00000001FF\r\n")


def remove_standins():
    if os.path.exists(firmware_file()):
        os.remove(firmware_file())
    for name in LIBRARIES:
        target = os.path.join(system_folder(), name)
        if os.path.exists(target + ".norvale-kept"):
            shutil.move(target + ".norvale-kept", target)


class UsbRoadTest(WindowTest):
    def setUp(self):
        super().setUp()
        self.out = tempfile.mkdtemp(dir=window.SCRATCH, prefix="out-")
        reg_set(PREFERENCES, "OutputDirectory", windows_path(self.out) + "\\")
        self.devices = tempfile.mkdtemp(dir=window.SCRATCH, prefix="devices-")
        self.journal_path = os.path.join(self.devices, "journal.json")

    def tearDown(self):
        # The program's whole log beside the screenshots, for a failure's story.
        if self.program:
            with open(os.path.join(window.ARGS.out, self.id().split(".")[-1] + ".log"), "w") as f:
                f.write("\n".join(self.lines()) + "\n")
        super().tearDown()

    def start_on_scanner(self, fault="none", settle_line="[CONN] Connected (", boot=True, extra=""):
        config = os.path.join(self.devices, "usb-sim.txt")
        with open(config, "w") as f:
            f.write(extra + "boot=%d\ndevices=%s\njournal=%s\nstream=%s\ndark=%s\nflat=%s\nfault=%s\n" % (
                1 if boot else 0,
                windows_path(self.devices), windows_path(self.journal_path),
                windows_path(os.path.join(ROLL, "raw-sensor.bin")), windows_path(os.path.join(ROLL, "dark.bin")),
                windows_path(os.path.join(ROLL, "calibration.bin")), fault))
        env = dict(window.SESSION.env)
        overrides = env.get("WINEDLLOVERRIDES", "")
        env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "setupapi,winusb=n"
        env["NORVALE_USB_SIM"] = windows_path(config)
        session = types.SimpleNamespace(env=env)
        original = Program.__init__

        def program_in(this, _session, exe, *args):
            original(this, session, exe, *args)
        Program.__init__ = program_in
        try:
            return self.start(settle_line=settle_line)
        finally:
            Program.__init__ = original

    def journal(self, until=None, timeout=60):
        """The stand-in's journal as it stands after this call (with until: the first such one for which until(it)
        holds, or the last at the time-out). The stand-in rewrites it every 200 ms and numbers each writing: the second
        writing after the one on disk now took its snapshot after the call. Once the program has ended, the journal
        on disk is its last."""
        def read():
            with open(self.journal_path) as f:
                return json.load(f)

        def running():
            return self.program.process.poll() is None
        journal = read()
        wanted = journal["writing"] + 2 if running() else journal["writing"]
        deadline = time.time() + timeout
        while ((journal["writing"] < wanted or (until and not until(journal))) and running()
               and time.time() < deadline):
            time.sleep(0.05)
            journal = read()
        if journal["writing"] < wanted and not running():
            journal = read()  # the program ended meanwhile: its last
        else:
            self.assertGreaterEqual(journal["writing"], wanted, "the stand-in stopped writing its journal")
        return journal

    def machine_lines(self, after=0):
        return [message_text(line) for line in self.lines()[after:] if "[SM] " in line]

    def wait_text(self, control_id, text, timeout=10):
        deadline = time.time() + timeout
        while self.text(control_id)["text"] != text and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.text(control_id)["text"], text)

    def wait_ready(self):
        self.program.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=60)

    def press_s_on_a_ready_scanner(self, **options):
        """Starts the program on the scanner, waits for the cooldown and presses S; the count of lines before S."""
        self.start_on_scanner(**options)
        self.wait_ready()
        before = len(self.lines())
        self.key(ord("S"))
        return before


class Scan(UsbRoadTest):
    def test_s_scans_the_roll_from_the_scanner_and_saves_every_frame(self):
        with open(os.path.join(ROLL, "truth.json")) as f:
            truth = json.load(f)
        self.start_on_scanner()
        self.assertTrue(self.has_line("[1] Found F235 (bootloader) -- uploading firmware"))
        self.assertTrue(self.has_line("[1] F135 found after firmware upload"))
        self.assertTrue(self.has_line('"drivers_tried":["usermode:ok"],"result":"usermode"'))
        self.wait_ready()
        before = len(self.lines())
        self.key(ord("S"))
        self.program.wait_line("[SCAN] Starting LED warmup (background)...", since=before)
        self.program.wait_line("[CAL] Calibration complete", since=before, timeout=60)
        self.program.wait_line("[SCAN] StartScan(2, ", since=before)
        done = self.program.wait_line("[SAVE] Done: success=True msg=Saved ", timeout=300)
        opened = self.program.wait_line("[SAVE] Roll folder opened: ")
        self.assertEqual(self.machine_lines(before), [
            "[SM] Ready -> WarmingUp (trigger=ScanPressed)",
            "[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)",
            "[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)",
            "[SM] Scanning -> Saving (trigger=ScanFinishedClean)",
            "[SM] Saving -> ScanComplete (trigger=SaveDone)"])
        frames = len(truth["frames"])
        self.assertIn("Saved %d frames" % frames, done)

        folders = sorted(d for d in os.listdir(self.out) if os.path.isdir(os.path.join(self.out, d)))
        self.assertEqual(len(folders), 1, folders)
        stamp = folders[0]
        folder = os.path.join(self.out, stamp)
        self.assertTrue(opened.endswith("\\" + stamp + "\\"), opened)
        # The drain shifts its framing at readouts 30 and 33 (boundary and phase), in the air before the film; the
        # lines made while the colour delay lines still hold readouts of the old framing (blue lags 14.8 readouts)
        # are not air, so the look-back keeps 15 of them ahead of the film (the edge clean-up then clears them).
        description = check_full_roll(self, folder, stamp, truth, slack_rows=3 + 15)
        # Each frame found covers its true frame (rows of the full roll against the truth's along the film).
        found = json.loads(jq("[.frames[] | [.left, .right]]", description))
        for (left, right), true in zip(found, truth["frames"]):
            overlap = min(right, true["right"]) - max(left, true["left"])
            self.assertGreaterEqual(overlap, 0.85 * (true["right"] - true["left"]), (left, right, true))
        self.frame_edges = [(f, (t["left"], t["right"])) for f, t in zip(found, truth["frames"])]
        for sub in ("negative", "positive_TIFF", "positive_JPEG"):
            self.assertEqual(len(os.listdir(os.path.join(folder, sub))), frames, sub)

        # The scanner's side: the scan's motor started once and stopped, the eject ran, the LEDs are off.
        journal = self.journal()
        packets = journal["packets"]
        self.assertEqual(packets.count(SCAN_SPEED), 1)
        self.assertEqual(packets.count(EJECT_SPEED), 1)
        scan = packets.index(SCAN_SPEED)
        eject = packets.index(EJECT_SPEED)
        self.assertLess(scan, eject)
        self.assertEqual(packets[scan + 1], MOTOR_FORWARD)
        self.assertIn(MOTOR_STOP, packets[eject:])
        self.assertEqual(journal["motor"], 0)
        self.assertFalse(journal["leds_on"])
        self.assertFalse(journal["dx_scan"])
        print("journal: %d packets, scan motor starts %d, eject runs %d, motor stops %d, %d stream bytes, "
              "%d heartbeats, motor %d at the end, LEDs %s at the end, %d handles open" % (
                  len(packets), packets.count(SCAN_SPEED), packets.count(EJECT_SPEED), packets.count(MOTOR_STOP),
                  journal["stream_bytes"], journal["heartbeats"], journal["motor"],
                  "on" if journal["leds_on"] else "off", journal["open_handles"]))
        print("frames found / true: %s" % self.frame_edges)
        print("\n".join(self.machine_lines(before)))

        # The shell's window of the roll folder, when it came, is closed so that the screenshot shows ours.
        if self.probe("find", "ExplorerWClass", 20000, check=False).get("ok"):
            self.probe("close")
        self.probe("find", "PakonScannerClass", 5000)
        shot = os.path.join(window.ARGS.out, "usb-scan-complete.bmp")
        self.probe("screenshot", windows_path(shot))
        subprocess.run(["convert", shot, os.path.join(window.ARGS.out, "usb-scan-complete.png")], check=True)
        self.assertEqual(self.close_and_wait(), 0)


    def test_an_an2131_scanner_boots_through_the_same_loader_and_connects(self):
        self.start_on_scanner(extra="chip=an2131\n")
        self.assertTrue(self.has_line("[1] Found F235 (bootloader) -- uploading firmware"))
        self.assertTrue(self.has_line("[FW] personality: id=0xC0 vid=0x0F05 rev=0xAA08 - Pakon8.hex"))
        # The AN2131 leaves the bus as its firmware starts: the FX2 write of the final release finds no device.
        self.assertTrue(self.has_line("[FW] Fx2Reset(release): FX2 rc=-1"))
        self.assertTrue(self.has_line("[1] F135 found after firmware upload"))
        self.wait_ready()
        self.assertEqual(self.text(CONNECTION_STATUS)["text"], "Scanner connected")
        self.assertEqual(self.journal()["loader_fault"], "")
        self.assertEqual(self.close_and_wait(), 0)


class Faults(UsbRoadTest):
    def scan_starts(self, since):
        return sum(1 for line in self.lines()[since:] if "[SCAN] StartScan(2, " in line)

    def test_esc_during_the_warmup_never_starts_the_motor(self):
        before = self.press_s_on_a_ready_scanner()
        self.program.wait_line("[CAL] Starting CCD calibration...", since=before)
        self.key(VK_ESCAPE)
        self.program.wait_line("[SCAN] LED warmup done", since=before, timeout=60)
        self.program.wait_line("[SM] WarmingUp -> Ready (trigger=CancelPressed)", since=before)
        time.sleep(1)
        self.assertEqual(self.scan_starts(before), 0)
        journal = self.journal()
        self.assertEqual(journal["packets"].count(SCAN_SPEED), 0)
        self.assertEqual(journal["motor"], 0)
        self.assertEqual(self.close_and_wait(), 0)

    def test_s_esc_s_runs_one_calibration_at_a_time_and_only_the_newest_warmup_starts_its_scan(self):
        before = self.press_s_on_a_ready_scanner()
        self.program.wait_line("[CAL] Starting CCD calibration...", since=before)
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] WarmingUp -> Ready (trigger=CancelPressed)", since=before)
        self.key(ord("S"))
        self.program.wait_line("[SCAN] Warm-up 1 was cancelled or superseded; nothing started", since=before,
                               timeout=60)
        self.program.wait_line("[SCAN] StartScan(2, ", since=before, timeout=60)
        self.program.wait_line("[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)", since=before, timeout=60)
        bounds = [message_text(line).strip() for line in self.lines()[before:]
                  if "[CAL] Starting CCD calibration..." in line or "[CAL] Calibration complete" in line]
        self.assertEqual(bounds, ["[CAL] Starting CCD calibration...", "[CAL] Calibration complete"] * 2)
        start = next(i for i, line in enumerate(self.lines()) if i >= before and "[SCAN] StartScan(2, " in line)
        second_done = [i for i, line in enumerate(self.lines()) if i >= before and "[CAL] Calibration complete" in line]
        self.assertGreater(start, second_done[1], "the scan started before its own calibration ended")
        self.assertEqual(self.scan_starts(before), 1)
        self.key(VK_ESCAPE)
        self.program.wait_line("[SM] Scanning -> Ready (trigger=CancelPressed)", since=before, timeout=30)
        # The motor's stop may reach the scanner after the state has changed.
        journal = self.journal(until=lambda j: j["motor"] == 0)
        self.assertEqual(journal["packets"].count(SCAN_SPEED), 1)
        self.assertEqual(journal["motor"], 0)
        self.assertEqual(self.close_and_wait(), 0)

    def test_closing_the_window_during_calibration_waits_for_it_and_uses_no_freed_handle(self):
        before = self.press_s_on_a_ready_scanner()
        self.program.wait_line("[CAL] LED warmup (3s)...", since=before, timeout=60)
        started = time.time()
        self.assertEqual(self.close_and_wait(), 0)
        self.assertLess(time.time() - started, 30)
        journal = self.journal()
        self.assertGreaterEqual(journal["closes"], 1)
        self.assertEqual(journal["failed_after_close"], 0)
        self.assertEqual(journal["packets"].count(SCAN_SPEED), 0)
        # The LEDs the warm-up had switched on were switched off again before the release.
        leds = [packet for packet in journal["packets"] if packet in (LEDS_ON, LEDS_OFF)]
        self.assertEqual(leds[-2:], [LEDS_ON, LEDS_OFF])
        self.assertFalse(journal["leds_on"])

    def test_closing_the_window_during_the_eject_leaves_the_roll_named_until_shift_r_saves_it(self):
        with open(os.path.join(ROLL, "truth.json")) as f:
            frames = len(json.load(f)["frames"])
        before = self.press_s_on_a_ready_scanner()
        self.program.wait_line("[SCAN] WM_FILM_ENDED: transitioning to Saving, eject on driver thread", since=before,
                               timeout=120)
        # Closed once the eject's motor run (about 11 s) has begun: the whole film is recorded, no frame is saved.
        journal = self.journal(until=lambda j: EJECT_SPEED in j["packets"])
        self.assertIn(EJECT_SPEED, journal["packets"], "the eject never started")
        self.assertEqual(self.close_and_wait(), 0)
        self.assertFalse(self.has_line("[AUTO] Starting frame detection"))
        [stamp] = [d for d in os.listdir(self.out) if os.path.isdir(os.path.join(self.out, d))]
        folder = os.path.join(self.out, stamp)
        note = os.path.join(folder, "frames-not-saved.txt")
        self.assertTrue(os.path.isfile(note), "the roll's frames are not noted as unsaved")

        # The next start names the roll, and Shift+R saves its frames into its own folder.
        self.start_on_scanner()
        self.program.wait_line("[RECOVERY] Crash recovery complete", timeout=120)
        self.assertTrue(self.has_line("[RECOVERY] Frame save did not finish in " + windows_path(folder) + ": "),
                        "\n".join(line for line in self.lines() if "[RECOVERY]" in line))
        mark = len(self.lines())
        self.key(ord("R"), "shift")
        done = self.program.wait_line("[SAVE] Done: success=", since=mark, timeout=300)
        self.assertIn("success=True msg=Saved %d frames to %s\\" % (frames, windows_path(folder)), done)
        self.assertFalse(os.path.exists(note))
        self.assertEqual(len(os.listdir(os.path.join(folder, "negative"))), frames)
        self.assertEqual(self.close_and_wait(), 0)

    def test_the_cable_pulled_during_the_scan_ends_in_disconnected(self):
        with open(os.path.join(ROLL, "truth.json")) as f:
            truth = json.load(f)
        middle = (truth["raw"]["film_start_readout"] + truth["raw"]["film_end_readout"]) // 2
        before = self.press_s_on_a_ready_scanner(fault="unplug-at=%d" % (3 * 16000 + middle * 16000),
                                                 extra="replug-ms=3000\n")
        self.program.wait_line("[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)", since=before, timeout=60)
        lost = self.program.wait_line("[RING] scanner lost: ", since=before, timeout=60)
        self.assertIn("image reads failed in a row", lost)
        self.program.wait_line("[SM] Scanning -> Disconnected (trigger=Disconnected)", since=before, timeout=30)
        self.assertEqual(self.text(CONNECTION_STATUS)["text"], "Scanner disconnected")
        # The files recorded so far are finished and reported as a cancelled scan: no whole roll, no frame save.
        self.program.wait_line("[PakonScan] ScanComplete (cancelled=True, scanActive=True)", since=before)
        self.program.wait_line("CompleteStreamingWriters: ", since=before)
        # Plugged back in: the back-off's next attempt connects again.
        mark = len(self.lines())
        self.program.wait_line("[CONN] Connected (", since=mark, timeout=120)
        self.assertFalse(self.has_line("[SAVE] Done: success=True"))
        self.assertFalse(self.has_line("[AUTO] Starting frame detection"))
        self.assertEqual(self.close_and_wait(), 0)

    def test_a_motor_guard_stop_with_a_controller_error_during_the_scan_leaves_nothing_running(self):
        """The scanner's own motor guard stops the film mid-roll and its main controller answers the next three
        commands with an error: the image data stop, the drain gives up, the window shows the lost scanner, and the
        stop that follows still leaves motor and LEDs off although the controller refused its first commands."""
        with open(os.path.join(ROLL, "truth.json")) as f:
            truth = json.load(f)
        middle = (truth["raw"]["film_start_readout"] + truth["raw"]["film_end_readout"]) // 2
        before = self.press_s_on_a_ready_scanner(fault="motor-guard-at=%d" % (3 * 16000 + middle * 16000))
        self.program.wait_line("[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)", since=before, timeout=60)
        self.assertIn("image reads failed in a row", self.program.wait_line("[RING] scanner lost: ", since=before,
                                                                            timeout=90))
        self.program.wait_line("[SM] Scanning -> Disconnected (trigger=Disconnected)", since=before, timeout=30)
        self.program.wait_line("  [SCAN] Scan stopped", since=before, timeout=30)
        # Read before the reconnection (5 s later) initialises the scanner again.
        journal = self.journal()
        self.assertEqual(self.text(CONNECTION_STATUS)["text"], "Scanner disconnected")
        self.assertEqual((journal["motor"], journal["leds_on"], journal["dx_scan"]), (0, False, False))
        self.program.wait_line("[PakonScan] ScanComplete (cancelled=True, scanActive=True)", since=before)
        mark = len(self.lines())
        self.program.wait_line("[CONN] Connected (", since=mark, timeout=120)
        self.assertFalse(self.has_line("[AUTO] Starting frame detection"))
        print("\n".join(self.machine_lines(before)))
        self.assertEqual(self.close_and_wait(), 0)

    def test_a_scanner_that_never_comes_back_after_its_firmware_is_not_connected(self):
        """The boot loader was seen and took its firmware, but no running scanner followed: the window says a scanner
        is there without a driver and shows the driver help for that case, as when no driver could connect."""
        reg_set(window.INSTALLATION, "HelpDialogShown", 0)
        self.start_on_scanner(fault="never-reenumerates", settle_line=None)
        self.program.wait_line("FAIL: F135 re-enumeration timeout", timeout=90)
        self.program.wait_line("[SM] Initializing -> Disconnected", timeout=60)
        self.assertFalse(self.has_line("[CONN] Connected ("))
        self.wait_text(CONNECTION_STATUS, "Scanner detected \u2014 install driver")
        self.assertEqual(self.text(FILM_MESSAGE)["text"], "")
        self.program.wait_line("[HELP] Showing driver help dialog", timeout=30)
        self.assertIn("/all-fail/F235?id=", self.program.wait_line("[HELP] URL: "))
        dialogs = self.wait_dialogs(timeout=30, class_name="DriverHelpDialogClass")
        self.assertEqual(len(dialogs), 1, dialogs)
        self.assertEqual(dialogs[0]["title"], "Pakon Scanner \u2014 Driver Setup")
        self.assertTrue(dialogs[0]["visible"])
        shot = os.path.join(window.ARGS.out, "usb-never-reenumerates.bmp")
        self.probe("screenshot", windows_path(shot))
        self.probe("post-to", dialogs[0]["hwnd"], 0x0010, 0, 0)  # WM_CLOSE
        self.wait_dialogs(gone=True, timeout=30, class_name="DriverHelpDialogClass")
        self.assertEqual(self.close_and_wait(), 0)

    def test_no_scanner_shows_the_status_and_the_driver_help(self):
        reg_set(window.INSTALLATION, "HelpDialogShown", 0)
        self.start_on_scanner(fault="no-scanner", settle_line=None, boot=False)
        self.program.wait_line("[HELP] Showing driver help dialog", timeout=90)
        self.assertIn("/nodevice/", self.program.wait_line("[HELP] URL: "))
        self.assertTrue(self.has_line("UserModeDriver: No scanner found (F235 or F135)"))
        dialogs = self.wait_dialogs(timeout=30, class_name="DriverHelpDialogClass")
        self.assertEqual(len(dialogs), 1, dialogs)
        self.program.wait_line("[SM] Initializing -> Disconnected (trigger=InitFailed)", timeout=60)
        self.assertEqual(self.text(CONNECTION_STATUS)["text"], "No scanner connected")
        shot = os.path.join(window.ARGS.out, "usb-no-scanner.bmp")
        self.probe("screenshot", windows_path(shot))
        self.probe("post-to", dialogs[0]["hwnd"], 0x0010, 0, 0)  # WM_CLOSE
        self.wait_dialogs(gone=True, timeout=30, class_name="DriverHelpDialogClass")
        self.assertEqual(self.close_and_wait(), 0)


def main():
    global STANDIN, SYNTH, ROLL
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    os.makedirs(args.out, exist_ok=True)
    window.ARGS = args
    window.SCRATCH = tempfile.mkdtemp(prefix="norvale-usb-")
    STANDIN = args.standin
    SYNTH = args.synth
    ROLL = make_roll(os.path.join(window.SCRATCH, "roll"))
    window.SESSION = Session(window.SCRATCH)
    try:
        install_standins()
        write_firmware()
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        remove_standins()
        window.SESSION.close()
        shutil.rmtree(window.SCRATCH, ignore_errors=True)
    print("usb road tests: " + ("OK" if ok else "FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
