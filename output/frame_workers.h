// The frames of one run saved on a few worker threads: frame work runs in parallel, but every frame is reported
// (its log lines, console lines, thumbnail, progress) on the run's thread in frame order, exactly as a run on one
// thread would report it, and a stop request lets the frames already started finish.
#pragma once

#include <cstdint>
#include <functional>

#include "output/frame_buffers.h"
#include "output/frame_output.h"
#include "output/frame_report.h"

namespace SavePipeline {

// Frames being saved at once take at most this much memory together. A frame being saved holds about
// kBytesPerFramePixel bytes per pixel (read block, planes, positive, turned copy, the classifier's input, the
// writers' and the encoder's buffers, as measured): four full 35 mm frames of 3000 x 2000, so that four workers
// all have a frame. A worker keeps its frame buffers between frames, sized for the largest frame it saved; there
// are never more workers than frames in flight, and the widest frame sets both. A frame saved and waiting for its
// turn holds only its report.
inline constexpr int64_t kFramesInFlightBudget = int64_t{576} << 20;
inline constexpr int64_t kBytesPerFramePixel = 24;
inline constexpr int32_t kMaxSaveWorkers = 8;
// Frames saved ahead of the one whose turn it is wait with their report (lines and a thumbnail) for at most this
// many turns.
inline constexpr int32_t kHeldReports = 16;

// Worker threads a run starting now uses: one per processor up to kMaxSaveWorkers, or what SetSaveWorkers set.
int32_t SaveWorkers();
// 0 returns to one per processor; 1 saves every frame on the run's own thread. For tools, benchmarks and tests.
void SetSaveWorkers(int32_t workers);
// Frames in flight for `workers` threads on frames of at most framePixels pixels: within the budget, at least 1.
int32_t FramesInFlight(int32_t workers, int64_t framePixels);

struct FrameJobs {
  int32_t count = 0;
  int32_t workers = 1;
  int32_t inFlight = 1;
  // On the run's thread before each frame starts: true stops the run (no further frame starts).
  std::function<bool()> stop;
  // Any thread: saves frame i in the buffers of the thread that runs it (see FrameBuffers for their rule). Its
  // Log lines, console lines and thumbnail are held for its report.
  std::function<FrameOutcome(int32_t i, FrameBuffers& buffers)> save;
  // On the run's thread in the order of i: the frame's turn. Must Release the report.
  std::function<void(int32_t i, const FrameOutcome& outcome, FrameReport& report)> report;
};

// Runs the jobs, the first frame alone and then up to inFlight at once, each frame as soon as a worker is free
// (within kHeldReports of the frame whose turn it is); returns the number of frames started, all of them reported.
// Each worker (or the run's thread, saving alone) keeps one FrameBuffers for all the frames it saves; they are
// freed before this returns. An exception from `save` other than the ones it catches itself is rethrown at that
// frame's turn, after its held lines; the workers are joined first.
int32_t SaveFramesInOrder(const FrameJobs& jobs);

}  // namespace SavePipeline
