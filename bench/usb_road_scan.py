#!/usr/bin/env python3
"""The scan on the simulated scanner against the same scan on the replay, both through the window under Wine.

One synthetic raw roll is scanned twice by PakonScan.exe as an operator does it (S pressed through the probe): once
from the replay of the roll, once from the simulated scanner behind the stand-in "setupapi.dll" and "winusb.dll"
(firmware boot, calibration, the drain, the eject). Each time runs from the window's "[SM] Ready -> WarmingUp" line
to the scan's own "[SAVE] Done" line (the automatic frame save excluded), both from the program's time-stamped log;
target: the scanner's road at most 1.5 times the replay's. The simulator's image pipe is not paced here (--pace 0,
its own pacing excluded; with --pace the time it asks for is reported). The eject's fixed motor run (the film end
to ScanComplete, 11 s), which the replay does not have, is reported, and the ratio is also given without it.

  usb_road_scan.py --exe PakonScan.exe --probe window-probe.exe --synth synth-roll --standin DIR
                   [--frames N | --smoke] [--pace MB/s]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "probe"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app", "ui"))
from probe import Probe, Program, Session, windows_path  # noqa: E402
import usb_road_wine_test as usb  # noqa: E402
from app_scan_cycle import scan_with_s, stamp_ms  # noqa: E402

TARGET = 1.5
EJECT_START, EJECT_END = "[PakonScan] Film ended: ", "[PakonScan] ScanComplete ("
# The scan's stages, each from its line to the next one's: warm-up (with the scanner's calibration), waiting for
# the film's data, the film, the eject run, the full-roll files' completion.
STAGES = [("warm-up", "[SM] Ready -> WarmingUp"), ("film wait", "[SM] WarmingUp -> WaitingForFilm"),
          ("film", "-> Scanning (trigger=FilmDataArrived)"), ("eject", EJECT_START), ("files", EJECT_END),
          (None, "[SAVE] Done: success=")]


def make_roll(synth, folder, frames):
    subprocess.run([synth, "--out", folder, "--seed", "7", "--camera", "half", "--frames", str(frames),
                    "--difficulty", "easy", "--raw", "--layouts", "none", "--leader-length", "100",
                    "--trailer-length", "100", "--raw-air-lead", "40", "--raw-air-trail", "520",
                    "--flat-frames", "100", "--threads", "3"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "truth.json")) as f:
        return json.load(f)


def scan(session, args, out, program_args, env=None):
    """One scan through the window: seconds from S to the scan's WM_SAVE_DONE, the eject's seconds, the log."""
    session.reg("add", r"HKCU\SOFTWARE\Norvale", "/v", "OutputDirectory", "/t", "REG_SZ", "/d",
                windows_path(out) + "\\", "/f")
    runner = session if env is None else types.SimpleNamespace(env=env)
    program = Program(runner, args.exe, *program_args)
    probe = Probe(session, args.probe)
    try:
        _, start, done = scan_with_s(program, probe, connect_seconds=120)
        if "success=True" not in done:
            raise AssertionError("the scan failed: " + done)
        lines = program.output()
        eject = [stamp_ms(next(line for line in lines if marker in line)) for marker in (EJECT_START, EJECT_END)]
        probe("close")
        program.wait(120)
        return (stamp_ms(done) - stamp_ms(start)) / 1000.0, (eject[1] - eject[0]) / 1000.0, lines
    except Exception:
        print("\n".join(program.output()[-30:]))
        program.kill()
        raise
    finally:
        probe.close()


def scanner_env(session, roll, devices, pace):
    config = os.path.join(devices, "usb-sim.txt")
    with open(config, "w") as f:
        f.write("boot=1\ndevices=%s\njournal=%s\nstream=%s\ndark=%s\nflat=%s\nfault=none\npace-mb-s=%s\n" % (
            windows_path(devices), windows_path(os.path.join(devices, "journal.json")),
            windows_path(os.path.join(roll, "raw-sensor.bin")), windows_path(os.path.join(roll, "dark.bin")),
            windows_path(os.path.join(roll, "calibration.bin")), pace))
    env = dict(session.env)
    overrides = env.get("WINEDLLOVERRIDES", "")
    env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "setupapi,winusb=n"
    env["NORVALE_USB_SIM"] = windows_path(config)
    return env


def main():
    parser = argparse.ArgumentParser()
    for name in ("exe", "probe", "synth", "standin"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--frames", type=int, default=36)
    parser.add_argument("--pace", type=float, default=0.0, help="the simulator's image pipe in MB/s (0: unpaced)")
    parser.add_argument("--smoke", action="store_true", help="a roll of three half frames")
    args = parser.parse_args()
    frames = 3 if args.smoke else args.frames
    scratch = tempfile.mkdtemp(prefix="norvale-bench-usb-")
    session = Session(scratch)
    usb.window.SESSION = session
    usb.STANDIN = args.standin
    try:
        roll = os.path.join(scratch, "roll")
        truth = make_roll(args.synth, roll, frames)
        replay_seconds, replay_eject, replay_log = scan(
            session, args, os.path.join(scratch, "replay-out"), ["--replay=" + windows_path(
                os.path.join(roll, "raw-sensor.bin"))])
        shutil.rmtree(os.path.join(scratch, "replay-out"), ignore_errors=True)
        usb.install_standins()
        usb.write_firmware()
        devices = os.path.join(scratch, "devices")
        os.makedirs(devices)
        usb_seconds, usb_eject, usb_log = scan(session, args, os.path.join(scratch, "usb-out"), [],
                                               scanner_env(session, roll, devices, args.pace))
        with open(os.path.join(devices, "journal.json")) as f:
            stream_bytes = json.load(f)["stream_bytes"]
        paced = stream_bytes / (args.pace * 1e6) if args.pace > 0 else 0.0
        for name, log in (("replay", replay_log), ("scanner", usb_log)):
            # A road may skip a stage (the replay sees its film before its warm-up ends).
            found = [(stage, stamp_ms(line)) for stage, marker in STAGES
                     for line in [next((line for line in log if marker in line), None)] if line]
            print("%-8s stages (s): %s" % (name, ", ".join(
                "%s %.2f" % (found[i][0], (found[i + 1][1] - found[i][1]) / 1e3) for i in range(len(found) - 1))))
        ratio = usb_seconds / replay_seconds
        without = (usb_seconds - usb_eject) / (replay_seconds - replay_eject)
        print("USB road scan: %d readouts of 2000 px (%.0f MB), %d frames in the roll's truth" % (
            truth["raw"]["readouts"], truth["raw"]["readouts"] * 16000 / 1e6, len(truth["frames"])))
        print("Simulated scanner vs replay (S to the scan's WM_SAVE_DONE, both under Wine): %.2fx "
              "[%.2f s vs %.2f s]" % (ratio, usb_seconds, replay_seconds))
        print("  of which the eject run (film end to ScanComplete): %.2f s vs %.2f s; the simulator's pipe pacing at "
              "%.0f MB/s: %.2f s for %d stream bytes (air during the eject included)" % (
                  usb_eject, replay_eject, args.pace, paced, stream_bytes))
        print("Without the eject run on either road: %.2fx (target <= %.1f) %s" % (
            without, TARGET, "met" if without <= TARGET else "NOT met"))
        print("usb road benchmark: done")
        return 0
    finally:
        usb.remove_standins()
        session.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
