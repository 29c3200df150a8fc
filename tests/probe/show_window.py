#!/usr/bin/env python3
"""Starts the window program under Wine, waits until it has connected, takes a screenshot of its main window and
closes it as an operator would; prints the program's connection lines.

  show_window.py --exe PakonScan.exe --probe window-probe.exe --shot FILE.png [program arguments...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe import Probe, Program, Session, windows_path  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--shot", required=True)
    args, program_args = parser.parse_known_args()
    scratch = tempfile.mkdtemp(prefix="norvale-show-")
    session = Session(scratch)
    try:
        # The window with its caption in the screenshot (Wine draws it; there is no window manager).
        session.reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        program = Program(session, args.exe, *program_args)
        probe = Probe(session, args.probe)
        probe("find", "PakonScannerClass", 60000)
        nudge = lambda: probe("post", 0x219, 7, 0, check=False)  # a harmless line lets the log writer emit
        program.wait_line(lambda line: "[CONN] " in line or "[INIT] Driver init failed" in line, 120, nudge=nudge)
        time.sleep(4)  # past the post-connection cooldown
        bmp = os.path.join(scratch, "window.bmp")
        probe("screenshot", windows_path(bmp))
        subprocess.run(["convert", bmp, args.shot], check=True)
        print("title: " + probe("title")["title"])
        probe("close")
        code = program.wait(timeout=60)
        probe.close()
        for line in program.output():
            if any(tag in line for tag in ("[LOG] Log dir", "Orient:", "[DISCOVERY] Trying", "[CONN]", "[DIAG]",
                                           "Exiting.")):
                print(line)
        print("exit code: %d, screenshot: %s" % (code, args.shot))
        return code
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
