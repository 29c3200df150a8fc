// replay-roll: plays a raw sensor recording through the replay driver, as the program does with --replay, and
// reports what the scan-data handlers would have received.
//
//   replay-roll PATH/raw-sensor.bin [--2x] [--calibrate]
//
// --2x        the doubled-output mode (two lines of 2P pixels per readout)
// --calibrate load "dark.bin", "radiometric_cal.bin" and "calibration.bin" beside the recording first (the program
//             replays uncalibrated when the scan is started from the window)
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "scanner/ccd_pipeline.h"
#include "scanner/replay_driver.h"

int main(int argc, char** argv) {
  std::string path;
  bool calibrate = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--2x") == 0) {
      CcdPipeline::SetDoubledOutput(true);
    } else if (std::strcmp(argv[i], "--calibrate") == 0) {
      calibrate = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || argv[i][0] == '-') {
      std::printf("usage: replay-roll PATH/raw-sensor.bin [--2x] [--calibrate]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::printf("usage: replay-roll PATH/raw-sensor.bin [--2x] [--calibrate]\n");
    return 2;
  }

  std::mutex lock;
  std::condition_variable done;
  bool complete = false;
  int64_t lines = 0;
  int32_t nextLine = 0;
  bool gap = false;
  int32_t detected = 0, ended = 0;
  {
    ReplayDriver driver(path);
    driver.SubscribeScanLine([&](IScannerDriver&, const ScanLineEventArgs& line) {
      gap = gap || line.StartLine != nextLine;
      nextLine = line.StartLine + 1;
      ++lines;
    });
    driver.SubscribeFilmEvent([&](IScannerDriver&, const FilmEventArgs& event) {
      if (event.EventType == FilmEventType::FilmDetected) detected = event.PacketCount;
      if (event.EventType == FilmEventType::FilmEnded) ended = event.PacketCount;
      if (event.EventType != FilmEventType::ScanComplete) return;
      std::lock_guard<std::mutex> hold(lock);
      complete = true;
      done.notify_all();
    });
    if (!driver.Initialize(nullptr)) return 1;
    if (calibrate) {
      // A damaged calibration (a folder, a pipe or a huge file in place of "calibration.bin") ends the run with
      // its reason instead of an abort.
      try {
        driver.Calibrate();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "replay-roll: %s\n", error.what());
        return 1;
      }
    }
    driver.StartScan(ScanRequest::ForFilm(1));
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return complete; });
  }
  std::printf("lines: %lld%s\n", static_cast<long long>(lines), gap ? " (numbering has gaps)" : "");
  std::printf("film detected at readout: %d\n", detected);
  std::printf("film ended at readout: %d\n", ended);
  return gap ? 1 : 0;
}
