#!/usr/bin/env python3
"""Starts the window program under Wine, waits until it has connected, takes a screenshot of its main window and
closes it as an operator would; prints the program's connection lines.

With --scan TRUTH the program must be on the replay of a synthesised roll: after the post-connection cooldown S is
pressed, as an operator does, and the whole scan is awaited (recording, the automatic frame save, the roll folder
opened in the shell); the frames saved must be those of the roll's truth. The screenshot then shows the window
after the scan. Any failure ends with the log's last lines and exit code 1.

  show_window.py --exe PakonScan.exe --probe window-probe.exe --shot FILE.png [--scan truth.json --out DIR]
                 [program arguments...]
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe import Probe, Program, Session, windows_path  # noqa: E402

SHOWN = ("[LOG] Log dir", "Orient:", "[DISCOVERY] Trying", "[CONN]", "[DIAG]", "[SM] ", "[PakonScan] Completing",
         "[PakonScan] JSON sidecar", "[SAVE] Detected", "[SAVE] Done", "[SAVE] Roll folder", "Exiting.")


def scan(program, probe, nudge, truth_path, out):
    """Presses S and follows the scan to its roll folder; returns the folder."""
    with open(truth_path) as f:
        frames = len(json.load(f)["frames"])
    program.wait_line("[INIT] Post-init cooldown done, scan enabled", 30, nudge=nudge)
    title = probe("title")["title"]
    if not title.endswith("Replay connected"):
        raise AssertionError("not connected to a replay: " + title)
    probe("key", ord("S"))
    program.wait_line("[SM] Ready -> WarmingUp (trigger=ScanPressed)", 30, nudge=nudge)
    done = program.wait_line(lambda line: "[SAVE] Done: success=" in line and "msg=Saved " in line
                             or "[SAVE] Done: success=False" in line, 600, nudge=nudge)
    if "success=True" not in done:
        raise AssertionError("the scan failed: " + done)
    program.wait_line("[SAVE] Roll folder opened: ", 30, nudge=nudge)
    [folder] = [d for d in glob.glob(os.path.join(out, "*")) if os.path.isdir(d)]
    saved = int(re.search(r"Saved (\d+) frames", done).group(1))
    jpegs = len(os.listdir(os.path.join(folder, "positive_JPEG")))
    print("truth: %d frames; saved: %d frames, %d JPEGs" % (frames, saved, jpegs))
    if saved != frames or jpegs != frames:
        raise AssertionError("the roll has %d frames" % frames)
    # The shell shows the roll folder in a window of its own: closed, so that the screenshot shows ours.
    shell = probe("find", "ExplorerWClass", 20000)
    print("shell window: " + shell["title"])
    probe("close")
    # The close is posted: the shell's window may still cover ours for a moment.
    probe("wait-gone", 10000)
    probe("find", "PakonScannerClass", 5000)
    return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--shot", required=True)
    parser.add_argument("--scan", help="truth.json of the replayed roll: scan it")
    parser.add_argument("--out", help="with --scan: the output directory the program is to use")
    args, program_args = parser.parse_known_args()
    scratch = tempfile.mkdtemp(prefix="norvale-show-")
    session = Session(scratch)
    program = None
    try:
        # The window with its caption in the screenshot (Wine draws it; there is no window manager).
        session.reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        if args.scan:
            session.reg("add", r"HKCU\SOFTWARE\Norvale", "/v", "OutputDirectory", "/t", "REG_SZ", "/d",
                        windows_path(os.path.abspath(args.out)) + "\\", "/f")
        program = Program(session, args.exe, *program_args)
        probe = Probe(session, args.probe)
        program.find_window(probe, "PakonScannerClass", 60000)
        nudge = lambda: probe("post", 0x219, 7, 0, check=False)  # a harmless line lets the log writer emit
        program.wait_line(lambda line: "[CONN] " in line or "[INIT] Driver init failed" in line, 120, nudge=nudge)
        folder = scan(program, probe, nudge, args.scan, args.out) if args.scan else None
        if not args.scan:
            time.sleep(4)  # past the post-connection cooldown
        bmp = os.path.join(scratch, "window.bmp")
        probe("screenshot", windows_path(bmp))
        subprocess.run(["convert", bmp, args.shot], check=True)
        print("title: " + probe("title")["title"])
        probe("close")
        code = program.wait(timeout=60)
        probe.close()
        for line in program.output():
            if any(tag in line for tag in SHOWN):
                print(line)
        if folder:
            print("roll folder: " + folder)
        print("exit code: %d, screenshot: %s" % (code, args.shot))
        return code
    except Exception as error:
        print("failed: %s" % error)
        if program:
            print("\n".join(program.output()[-40:]))
            program.kill()
        return 1
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
