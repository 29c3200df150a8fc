// What the scan recorder needs of the window program: its messages, its film message, the operator's film type, the
// scan's cancellation, the frame save that follows a scan, the USB driver's calibration and two command-line
// switches. The main window implements it and installs it once; tests install a recording one. Without one the
// recorder records all the same and tells nobody.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scanner/scanner_driver.h"
#include "scanner/sensor_calibration.h"

namespace PakonScan {

class IScanRecorderHost {
 public:
  virtual ~IScanRecorderHost() = default;

  // Queues a message for the main window (PostMessageA); never blocks, failures are dropped. Any thread.
  virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // Hands FilmDataArrived to the UI thread, which fires it there only in WaitingForFilm or WarmingUp: the state
  // machine must never be fired from two threads. Never blocks. Capture thread.
  virtual void PostFilmDataArrived() = 0;
  // Empties the film message (PakonScan::ClearFilmMessage). Capture thread; no recorder lock is held, so the
  // call may wait for the UI thread.
  virtual void ClearFilmMessage() = 0;

  // The film type chosen for scanning (a FilmColor value), read at the moment of use.
  virtual int32_t FilmColor() = 0;
  // The first line of a scan has opened its folder: the scan being recorded is the one the window started last.
  // Its end (WM_SAVE_DONE with kSaveDoneEndsScan, and ScanCancelled) belongs to that scan, even when it arrives
  // after the window has started another. Capture thread, under the recorder's lock: must not block.
  virtual void ScanOpened() = 0;
  // True when the running scan exists and its cancellation was requested.
  virtual bool ScanCancelled() = 0;
  // At the end of a scan, before its WM_SAVE_DONE is posted: whether the per-frame save is to follow, and the RGB
  // full roll it is to read (none when there is none).
  virtual void SetFrameSave(bool pending, const std::optional<std::string>& fullrollPath) = 0;

  // The user-mode driver's calibration record, which the developer mode saves and partly releases; null for
  // every other driver.
  virtual SensorCalibration* CalibrationOf(IScannerDriver& driver) = 0;
  // "--ccd-experiments" and "--post-scan-check".
  virtual bool CcdExperiments() = 0;
  virtual bool PostScanCheck() = 0;
};

// A host that tells nobody anything: colour negative film, no cancel, no developer switches. The recorder's
// default; a program that needs only part of the host derives from it.
class SilentScanRecorderHost : public IScanRecorderHost {
 public:
  void Post(uint32_t, uintptr_t, intptr_t) override {}
  void PostFilmDataArrived() override {}
  void ClearFilmMessage() override {}
  int32_t FilmColor() override { return 1; }
  void ScanOpened() override {}
  bool ScanCancelled() override { return false; }
  void SetFrameSave(bool, const std::optional<std::string>&) override {}
  SensorCalibration* CalibrationOf(IScannerDriver&) override { return nullptr; }
  bool CcdExperiments() override { return false; }
  bool PostScanCheck() override { return false; }
};

// Installs the host until called again with nullptr. Not while a scan is being recorded.
void SetScanRecorderHost(IScanRecorderHost* host);

// Forgets every scan (closes nothing): the state of a freshly started program.
void ResetScanRecorderForTest();

}  // namespace PakonScan
