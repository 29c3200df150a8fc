#include "scanner/scan_ring_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "base/console.h"
#include "base/stack_trace.h"
#include "base/thread_name.h"
#include "base/throw_stack.h"
#include "scanner/ccd_pipeline.h"
#include "scanner/driver_clock.h"
#include "scanner/readout_framer.h"

namespace {

constexpr uint32_t kPipeTimeoutMs = 1500;

std::string TypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

struct ScanRingBuffer::DrainState {
  DrainState(IBulkPipe& pipe, int32_t pixels, ReadoutFramer::ReadoutCallback onReadout,
             ReadoutFramer::FilmCallback onFilm)
      : pipe(pipe),
        receive(new uint8_t[static_cast<size_t>(kTransferBytes) * kReceiveSlots]()),
        framer(pixels, std::move(onReadout), std::move(onFilm)) {}

  IBulkPipe& pipe;
  // 256 slots of one transfer each, zeroed; each transfer lands in the next slot.
  std::unique_ptr<uint8_t[]> receive;
  uint32_t slot = 0;
  ReadoutFramer framer;
};

ScanRingBuffer::ScanRingBuffer() = default;

ScanRingBuffer::~ScanRingBuffer() {
  Stop();
  if (thread_.joinable()) thread_.join();
  state_.reset();
}

void ScanRingBuffer::Start(IBulkPipe& pipe, ReadoutCallback onReadout, FilmCallback onFilm, CrashCallback onCrash) {
  if (state_) throw std::logic_error("ScanRingBuffer started twice");
  const int32_t pixels = CcdPipeline::WindowPixels();
  Console::WriteLine("[RING] Start: " + std::to_string(pixels) + "px, " + std::to_string(pixels * 8) +
                     "B/readout (exp: " + CcdPipeline::ExperimentStatus() + ")");
  // Reads must time out so that the stop flag is seen at least every 1.5 s; results are not checked, as a pipe
  // without these policies still delivers data.
  pipe.SetPipePolicy(IBulkPipe::kImagePipe, IBulkPipe::kPipeTransferTimeout, kPipeTimeoutMs);
  pipe.SetPipePolicy(IBulkPipe::kImagePipe, IBulkPipe::kRawIo, 1);
  stop_.store(false);
  threadEnded_ = false;
  state_ = std::make_unique<DrainState>(pipe, pixels, std::move(onReadout), std::move(onFilm));
  onCrash_ = std::move(onCrash);
  thread_ = std::thread([this] { Drain(); });
}

void ScanRingBuffer::Stop() {
  stop_.store(true);
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> hold(endLock_);
  const bool ended = ended_.wait_for(hold, std::chrono::milliseconds(kStopWaitMs), [this] { return threadEnded_; });
  hold.unlock();
  if (ended) thread_.join();
}

bool ScanRingBuffer::Running() const {
  std::lock_guard<std::mutex> hold(endLock_);
  return state_ && !threadEnded_;
}

void ScanRingBuffer::Crashed(const std::string& reason, const void* thrown, const std::type_info* type) {
  Console::Flush();
  Console::WriteLine("[RING] DRAIN THREAD CRASH: " + reason);
  // The frames where the exception was thrown, recorded before its stack unwound: module and offset of each place
  // the crash in any build, symbols or not. An exception whose throw was not recorded (raised without a throw, or
  // its record pushed out by later throws) gets the frames of this catch instead, and the report says so. A crash
  // from memory running out must not fail again here: then the report goes without its frames.
  try {
    std::vector<StackFrame> frames = ThrowStack(thrown, type);
    if (frames.empty()) {
      Console::WriteLine("[RING] Throw site not recorded: the stack is where the drain caught it");
      frames = CurrentStack();
    }
    if (frames.empty()) Console::WriteLine("[RING] Stack: (no frames)");
    for (size_t i = 0; i < frames.size(); ++i) {
      Console::WriteLine((i == 0 ? "[RING] Stack: at " : "[RING]   at ") + FrameText(frames[i]));
    }
  } catch (...) {
    Console::WriteLine("[RING] Stack: (no frames)");
  }
  Console::Flush();
  Told(reason);
}

void ScanRingBuffer::Told(const std::string& reason) {
  if (!onCrash_) return;
  // The thread ends right after this; whoever is told must not take it down with them.
  try {
    onCrash_(reason);
  } catch (...) {
  }
}

void ScanRingBuffer::Drain() {
  SetCurrentThreadName("ScanRingBuffer");
  DrainState& state = *state_;
  try {
    int32_t failedInARow = 0;
    while (!stop_.load()) {
      uint8_t* slot = state.receive.get() + static_cast<size_t>(state.slot) * kTransferBytes;
      uint32_t transferred = 0;
      if (!state.pipe.ReadPipe(IBulkPipe::kImagePipe, slot, kTransferBytes, transferred)) {
        // Failed or timed out: the same slot again after a pause, unless the scanner is taken as gone.
        if (++failedInARow >= kMaxFailedReads) {
          const std::string reason = "scanner lost: " + std::to_string(failedInARow) + " image reads failed in a row";
          Console::WriteLine("[RING] " + reason);
          Told(reason);
          break;
        }
        DriverClock::SleepUnless(kRetryPauseMs, stop_);
        continue;
      }
      if (transferred == 0) continue;  // empty: the same slot again
      failedInARow = 0;
      state.framer.Feed(slot, std::min(transferred, kTransferBytes));
      state.slot = (state.slot + 1) % kReceiveSlots;
    }
  } catch (const std::exception& error) {
    Crashed(TypeName(typeid(error)) + ": " + error.what(), dynamic_cast<const void*>(&error), &typeid(error));
  } catch (...) {
    Crashed("unknown exception: (no message)", nullptr, abi::__cxa_current_exception_type());
  }
  std::lock_guard<std::mutex> hold(endLock_);
  threadEnded_ = true;
  ended_.notify_all();
}
