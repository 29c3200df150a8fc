#!/usr/bin/env python3
"""A whole capture-mode run of the real PakonScan.exe under Wine: started with "--video-audio-generation" and the
replay driver, one scan cycle driven by the key and the window's own messages, the window closed; then the session
folder it leaves is read with independent tools: jq for the two index files, ImageMagick for the frames, ffprobe
and ffmpeg for the video, and the tests' own RIFF walker for its sizes and index.

  capture_run_wine_test.py --exe PakonScan.exe --probe window-probe.exe --out DIR

The session folder is copied to DIR/capture-session and removed from the Wine drive.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "probe"))
from probe import Probe, Program, run_window_tests, windows_path  # noqa: E402
from main_window_wine_test import (INSTALLATION, PREFERENCES, WM_COM_EVENT, WM_DEVICECHANGE,  # noqa: E402
                                   WM_FILM_ENDED, WM_SAVE_DONE)

ARGS = SESSION = SCRATCH = None
CAPTURE_ROOT = "C:\\scanner\\capture"


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def jq_lines(path, program):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8").replace("\r\n", "\n")
    out = subprocess.run(["jq", "-c", program], input=text, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def video_frames_of(frames):
    """How many tenths of a second the listed frames fill: a fast frame two, any other the gap to the next one in
    whole tenths (at least one), the last one a second."""
    frames = sorted(frames, key=lambda f: f["timestamp_ms"])
    total = 0
    for i, frame in enumerate(frames):
        following = frames[i + 1]["timestamp_ms"] if i + 1 < len(frames) else frame["timestamp_ms"] + 1000
        total += 2 if frame.get("speed") == "ff" else max(1, (following - frame["timestamp_ms"]) // 100)
    return total


class CaptureRun(unittest.TestCase):
    def setUp(self):
        self.probe = Probe(SESSION, ARGS.probe)
        self.addCleanup(self.probe.close)
        SESSION.reg("delete", PREFERENCES, "/f")
        SESSION.reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f")
        SESSION.reg("add", INSTALLATION, "/v", "HelpDialogShown", "/t", "REG_DWORD", "/d", "1", "/f")
        self.program = None

    def tearDown(self):
        if self.program and self.program.process.poll() is None:
            self.probe("close", check=False)
            try:
                self.program.wait(timeout=30)
            except Exception:
                self.program.kill()
        SESSION.reg("delete", PREFERENCES, "/f")

    def wait_line(self, text, timeout=30):
        # The log writer holds its newest line until a different one follows; a device change that is no arrival
        # only writes a line.
        return self.program.wait_line(text, timeout, nudge=lambda: self.probe("post", WM_DEVICECHANGE, 7, 0,
                                                                                check=False))

    def start(self, *options):
        replay = os.path.join(SCRATCH, "raw-sensor.bin")
        # Dark readouts that last while the test runs (a sparse file): the scan recorder ends a scan whose replay
        # has ended.
        with open(replay, "wb") as f:
            f.truncate(16000 * 400000)
        self.program = Program(SESSION, ARGS.exe, *options, "--replay=" + windows_path(replay))
        self.program.find_window(self.probe, "PakonScannerClass", 30000)

    def scan_cycle(self):
        """Connection, one scan to its end and the film taken out, through the key and the window's messages."""
        self.wait_line("[CONN] Connected (Replay)", timeout=90)  # start-up can be slow on a loaded machine
        self.wait_line("[INIT] Post-init cooldown done, scan enabled", timeout=60)
        self.probe("key", ord("S"))
        self.wait_line("[SM] Ready -> WarmingUp (trigger=ScanPressed)")
        self.probe("post", WM_COM_EVENT, 12, 5)   # film data arrived
        self.wait_line("[SM] WarmingUp -> Scanning (trigger=FilmDataArrived)")
        time.sleep(2.5)                           # past the fast-capture interval
        self.probe("post", WM_FILM_ENDED, 0, 0)
        self.wait_line("[SM] Scanning -> Saving (trigger=ScanFinishedClean)")
        time.sleep(1)
        self.probe("post", WM_SAVE_DONE, 1, 3)    # the end of the first scan's own files: run 1, ends a scan
        self.wait_line("[SM] Saving -> ScanComplete (trigger=SaveDone)")
        time.sleep(1)
        self.probe("post", WM_COM_EVENT, 12, 0)   # the film was taken out
        self.wait_line("[SM] ScanComplete -> Ready (trigger=FilmRemoved)")
        time.sleep(1)

    def close(self):
        self.probe("close")
        self.assertEqual(self.program.wait(timeout=60), 0)
        self.wait_line("Exiting.", timeout=5)
        return self.program.output()

    def sessions(self):
        root = SESSION.unix_path(CAPTURE_ROOT)
        return set(os.listdir(root)) if os.path.isdir(root) else set()

    def test_without_the_option_nothing_is_recorded(self):
        before = self.sessions()
        self.start()
        self.scan_cycle()
        lines = self.close()
        self.assertEqual([line for line in lines if re.search(r"\[(CAP|CUTLIST|AVI)\]", line)], [])
        self.assertEqual(self.sessions(), before)

    def test_a_scan_cycle_leaves_frames_sounds_and_the_video(self):
        self.start("--video-audio-generation")
        self.wait_line("[CLI] Video/audio generation enabled")
        folder_line = self.wait_line("[CAP] Capture dir: ")
        folder = folder_line.split("[CAP] Capture dir: ", 1)[1]
        self.assertRegex(folder, r"^C:\\scanner\\capture\\session_[0-9A-F]{13}$")
        self.wait_line("[CUTLIST] Writing to " + folder + "\\cutlist.jsonl")
        session = SESSION.unix_path(folder)
        self.addCleanup(shutil.rmtree, session, True)
        self.wait_line("[CONN] Connected (Replay)", timeout=90)
        self.assertFalse(os.path.exists(os.path.join(session, "frames.jsonl")), "no screenshots before a scan")
        self.scan_cycle()  # the last transition gives a frame written after the index was closed
        info = self.probe("info")
        lines = self.close()

        def first(text):
            return next((i for i, line in enumerate(lines) if text in line), None)

        shutdown, written = first("[CUTLIST] Shutdown"), first("[AVI] Written: ")
        self.assertIsNotNone(written, "\n".join(lines[-30:]))
        self.assertIn(folder + "\\promo.avi (", lines[written])
        self.assertIsNone(first("[AVI] Failed"))
        self.assertLess(shutdown, written, "the cut list is closed before the video reads it")

        copy = os.path.join(ARGS.out, "capture-session")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(session, copy)

        # The frame index: every reason, the fast frames only while the scan ran, each listed file on disk.
        listed = jq_lines(os.path.join(session, "frames.jsonl"), ".")
        for frame in listed:
            self.assertEqual(list(frame)[:3], ["filename", "timestamp_ms", "event_type"])
            self.assertEqual(frame["filename"], "frame_%013X.png" % frame["timestamp_ms"])
            self.assertTrue(os.path.isfile(os.path.join(session, frame["filename"])), frame["filename"])
        reasons = {frame["event_type"] for frame in listed}
        self.assertEqual(reasons, {"log", "transition", "save_done"}, listed)
        self.assertTrue(any(frame.get("speed") == "ff" for frame in listed), listed)
        on_disk = sorted(name for name in os.listdir(session) if re.fullmatch(r"frame_[0-9A-F]{13}\.png", name))
        self.assertGreater(len(on_disk), len(listed), "the frame after the save is written but not listed")

        # The frames are PNG pictures of the whole window.
        sizes = set(tool("identify", "-format", "%m %wx%h\n", *[os.path.join(session, n) for n in on_disk])
                    .splitlines())
        self.assertEqual(sizes, {"PNG %dx%d" % (info["window_w"], info["window_h"])})
        for frame in listed:
            yellow = float(tool("convert", os.path.join(session, frame["filename"]), "-fill", "black", "+opaque",
                                "#FFFF00", "-fill", "white", "-opaque", "#FFFF00", "-format", "%[fx:mean*w*h]",
                                "info:"))
            if frame.get("speed") == "ff":
                self.assertGreater(yellow, 500, "the fast-forward mark on " + frame["filename"])
            else:
                self.assertEqual(yellow, 0, "no mark on " + frame["filename"])

        # The cut list: the sounds of the cycle with their clips beside it.
        events = jq_lines(os.path.join(session, "cutlist.jsonl"), "[.type, .sound, .wav]")
        self.assertEqual(events, [
            ["oneshot", "chord:Ready+InitSuccess", "chord_Ready_InitSuccess.wav"],
            ["oneshot", "chord:WarmingUp+ScanPressed", "chord_WarmingUp_ScanPressed.wav"],
            ["loop_start", "loop:WarmingUp", "loop_WarmingUp.wav"],
            ["loop_stop", "loop:WarmingUp", None],
            ["oneshot", "chord:Scanning+FilmDataArrived", "chord_Scanning_FilmDataArrived.wav"],
            ["loop_start", "loop:Scanning", "loop_Scanning.wav"],
            ["loop_stop", "loop:Scanning", None],
            ["oneshot", "chord:Saving+ScanFinishedClean", "chord_Saving_ScanFinishedClean.wav"],
            ["oneshot", "trigger:SaveDone", "trigger_SaveDone.wav"],
            ["oneshot", "chord:Ready+FilmRemoved", "chord_Ready_FilmRemoved.wav"]])
        for kind, _, wav in events:
            self.assertEqual(wav is None, kind == "loop_stop")
            if wav:
                self.assertTrue(os.path.isfile(os.path.join(session, wav)), wav)

        # The video: PNG frames at 10 per second, as many as the listed frames fill; 8-bit mono sound as long.
        probe = json.loads(tool("ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                "stream=codec_name,codec_type,r_frame_rate,sample_rate,channels,nb_read_packets,"
                                "width,height", "-of", "json", os.path.join(session, "promo.avi")))
        video, audio = probe["streams"]
        frames = video_frames_of(listed)
        self.assertEqual((video["codec_type"], video["codec_name"], video["r_frame_rate"], video["width"],
                          video["height"], int(video["nb_read_packets"])),
                         ("video", "png", "10/1", info["window_w"], info["window_h"], frames))
        self.assertEqual((audio["codec_type"], audio["codec_name"], audio["channels"]), ("audio", "pcm_u8", 1))
        layout = tool(sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "avi_layout.py"),
                      os.path.join(session, "promo.avi")).splitlines()
        self.assertIn("riff_size_ok=1", layout)
        self.assertIn("index_ok=1", layout)
        rate = int(audio["sample_rate"])
        sound = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(session, "promo.avi"), "-map", "0:a",
                                "-f", "u8", "-"], check=True, capture_output=True).stdout
        self.assertEqual(len(sound), rate * frames * 100 // 1000)
        self.assertTrue(any(sample != 128 for sample in sound), "the clips are heard")
        print("promo.avi: %d video frames (%d listed screenshots), %d Hz, %d samples"
              % (frames, len(listed), rate, len(sound)))


if __name__ == "__main__":
    run_window_tests("capture run", globals())
