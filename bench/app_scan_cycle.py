#!/usr/bin/env python3
"""The window's scan cycle against the recorder alone.

One synthetic raw roll is scanned twice: natively by app_scan_cycle_reference (the replay driver straight into the
scan recorder, no window), and by PakonScan.exe under Wine as an operator does it (S pressed through the probe).
The window's time runs from its "[SM] Ready -> WarmingUp" line to the scan's own "[SAVE] Done" line (the
automatic frame save excluded), both taken from the program's time-stamped log; target: at most 1.5 times the
reference. The automatic frame save that follows is reported in frames per second under Wine, against the
native save pipeline (reprocess-roll) on the same full-roll file.

  app_scan_cycle.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll \
                    --reference app_scan_cycle_reference --reprocess reprocess-roll [--lines N | --smoke]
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "probe"))
from probe import Probe, Program, Session, windows_path  # noqa: E402

TARGET = 1.5
HALF_FRAME_PITCH = 1500


def stamp_ms(line):
    """The log line's time stamp: Unix milliseconds in hexadecimal."""
    return int(line.split(" ", 1)[0], 16)


def make_roll(synth, folder, lines):
    frames = max(2, lines // HALF_FRAME_PITCH)
    subprocess.run([synth, "--out", folder, "--seed", "3", "--camera", "half", "--frames", str(frames),
                    "--difficulty", "easy", "--raw", "--layouts", "none", "--leader-length", "100",
                    "--trailer-length", "100", "--raw-air-lead", "40", "--raw-air-trail", "520", "--flat-frames",
                    "4", "--threads", "3"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "truth.json")) as f:
        truth = json.load(f)
    return truth["raw"]["lines"], len(truth["frames"])


def scan_with_s(program, probe, connect_seconds=60):
    """S on the connected window, as an operator presses it: a nudge that keeps the window's timers answering, the
    "[SM] Ready -> WarmingUp" line and the scan's own "[SAVE] Done" line (its WM_SAVE_DONE)."""
    probe("find", "PakonScannerClass", 60000)
    nudge = lambda: probe("post", 0x219, 7, 0, check=False)
    program.wait_line("[INIT] Post-init cooldown done, scan enabled", connect_seconds, nudge=nudge)
    probe("key", ord("S"))
    start = program.wait_line("[SM] Ready -> WarmingUp (trigger=ScanPressed)", 60, nudge=nudge)
    return nudge, start, program.wait_line("[SAVE] Done: success=", 1800, nudge=nudge)


def window_scan(args, scratch, raw):
    session = Session(scratch)
    out = os.path.join(scratch, "window-out")
    os.makedirs(out)
    program = None
    try:
        session.reg("add", r"HKCU\SOFTWARE\Norvale", "/v", "OutputDirectory", "/t", "REG_SZ", "/d",
                    windows_path(out) + "\\", "/f")
        program = Program(session, args.exe, "--replay=" + windows_path(raw))
        probe = Probe(session, args.probe)
        nudge, start, scan_done = scan_with_s(program, probe)
        auto = program.wait_line("[AUTO] Starting frame detection", 60, nudge=nudge)
        saved = program.wait_line(lambda line: "[SAVE] Done: success=" in line and line != scan_done, 3600,
                                  nudge=nudge)
        probe("close")
        program.wait(120)
        probe.close()
        if "success=True" not in scan_done or "success=True" not in saved:
            raise AssertionError("the scan or its frame save failed:\n" + "\n".join(program.output()[-30:]))
        frames = int(re.search(r"Saved (\d+) frames", saved).group(1))
        [fullroll] = glob.glob(os.path.join(out, "*", "fullroll-*[0-9].tif"))
        return ((stamp_ms(scan_done) - stamp_ms(start)) / 1000.0, frames,
                (stamp_ms(saved) - stamp_ms(auto)) / 1000.0, fullroll)
    except Exception:
        if program:
            print("\n".join(program.output()[-30:]))
            program.kill()
        raise
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser()
    for name in ("exe", "probe", "synth", "reference", "reprocess"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--smoke", action="store_true", help="a roll of about 6000 lines, one reference run")
    args = parser.parse_args()
    lines = 6000 if args.smoke else args.lines
    scratch = tempfile.mkdtemp(prefix="norvale-bench-cycle-")
    try:
        roll = os.path.join(scratch, "roll")
        lines, frames = make_roll(args.synth, roll, lines)
        raw = os.path.join(roll, "raw-sensor.bin")
        reference_out = subprocess.run([args.reference, raw, os.path.join(scratch, "reference-out"),
                                        "1" if args.smoke else "2"], check=True, capture_output=True,
                                       text=True).stdout
        reference = float(re.search(r"reference seconds: ([0-9.]+)", reference_out).group(1))
        shutil.rmtree(os.path.join(scratch, "reference-out"), ignore_errors=True)

        seconds, saved, save_seconds, fullroll = window_scan(args, scratch, raw)
        begin = time.monotonic()
        subprocess.run([args.reprocess, fullroll, "--out", os.path.join(scratch, "native-save")], check=True,
                       capture_output=True)
        native_save = time.monotonic() - begin

        ratio = seconds / reference
        print("Scan cycle: %d lines of 2000 px, %d frames in the roll's truth" % (lines, frames))
        print("Window scan (S to the scan's WM_SAVE_DONE, under Wine) vs native replay through the recorder: "
              "%.2fx (target <= %.1f) %s  [%.3f s vs reference %.3f s]"
              % (ratio, TARGET, "met" if ratio <= TARGET else "NOT met", seconds, reference))
        print("Automatic frame save under Wine: %d frames in %.2f s, %.2f frames/s; native save pipeline on the "
              "same roll (reprocess-roll, process start and TIFF read included): %.2f s, %.2f frames/s, "
              "Wine at %.2fx" % (saved, save_seconds, saved / save_seconds, native_save, saved / native_save,
                                  native_save / save_seconds))
        print("scan cycle benchmark: done")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
