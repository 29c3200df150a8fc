#include "scanner/pakon_kernel_driver.h"

#include <stdexcept>

#include "base/thread_name.h"
#include "scanner/com_bridge.h"

PakonKernelDriver::~PakonKernelDriver() { Close(); }

bool PakonKernelDriver::Initialize(WindowHandle window) {
  ComBridge::DialogDismissed.store(0);
  std::optional<::ComContext> context = ComBridge::Initialize(window);
  if (!context) {
    std::string reason = ComBridge::LastError();
    if (reason.empty()) reason = "ComBridge.Initialize returned null (no reason recorded)";
    throw std::runtime_error(reason);
  }
  // A dialog box of the server's, closed by the window's watcher while the server started, leaves it in a state
  // nobody can trust; the next attempt starts clean.
  if (ComBridge::DialogDismissed.load() != 0) {
    ComBridge::Shutdown(context);
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  context_ = context;
  return true;
}

void PakonKernelDriver::Close() {
  std::optional<::ComContext> context;
  std::thread eject;
  std::shared_ptr<EjectRun> run;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(context, context_);
    std::swap(eject, eject_);
    std::swap(run, ejectRun_);
  }
  bool handedOver = false;
  if (run) {
    std::lock_guard<std::mutex> hold(run->lock);
    handedOver = run->running && context.has_value();
    if (handedOver) run->shutdown = context;
  }
  if (eject.joinable()) {
    // A move in progress holds the bridge for up to 15 s; its thread shuts the connection down when it returns.
    if (handedOver) {
      eject.detach();
    } else {
      eject.join();
    }
  }
  if (!handedOver) ComBridge::Shutdown(context);
}

std::optional<::ComContext> PakonKernelDriver::ComContext() const {
  std::lock_guard<std::mutex> hold(lock_);
  return context_;
}

void PakonKernelDriver::StartScan(const ScanRequest& request) {
  ComBridge::StartScan(ComContext(), request.Resolution, request.FilmColor, 1, 0, request.ControlFlags, "1000");
}

void PakonKernelDriver::StopScan() { ComBridge::StopScan(ComContext()); }

void PakonKernelDriver::MoveFilm(int32_t timeMs, int32_t speed) { ComBridge::MoveFilm(ComContext(), timeMs, speed); }

void PakonKernelDriver::StopMotor() { ComBridge::StopFilm(ComContext()); }

void PakonKernelDriver::StartMotor(int32_t direction, bool fast) {
  const int32_t speed = fast ? kFastSpeed : kSlowSpeed;
  MoveFilm(-1, direction < 0 ? speed : -speed);
}

void PakonKernelDriver::Eject() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!context_) return;
  if (ejectRun_) {
    std::lock_guard<std::mutex> runHold(ejectRun_->lock);
    if (ejectRun_->running) return;
  }
  // The previous eject has ended: its thread only waits to be joined.
  if (eject_.joinable()) eject_.join();
  ejectRun_ = std::make_shared<EjectRun>();
  // The thread keeps only what it shares with the driver: the driver may be closed and gone before it ends.
  eject_ = std::thread([run = ejectRun_, context = context_] {
    SetCurrentThreadName("KernelEject");
    ComBridge::MoveFilm(context, kEjectMs, kFastSpeed);
    ComBridge::StopScan(context);
    std::optional<::ComContext> shutdown;
    {
      std::lock_guard<std::mutex> runHold(run->lock);
      run->running = false;
      std::swap(shutdown, run->shutdown);
    }
    ComBridge::Shutdown(shutdown);
  });
}

int32_t PakonKernelDriver::GetRollCount(bool& failed) { return ComBridge::GetRollCount(ComContext(), failed); }

int32_t PakonKernelDriver::GetAndClearLastError() { return ComBridge::GetAndClearLastError(ComContext()); }
