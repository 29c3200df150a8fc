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

void PakonKernelDriver::JoinEject() {
  std::thread eject;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(eject, eject_);
  }
  if (eject.joinable()) eject.join();
}

void PakonKernelDriver::Close() {
  JoinEject();
  std::optional<::ComContext> context;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(context, context_);
  }
  ComBridge::Shutdown(context);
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
  if (!context_ || ejecting_.load()) return;
  // The previous eject has ended (ejecting_ is false): its thread only waits to be joined.
  if (eject_.joinable()) eject_.join();
  ejecting_.store(true);
  eject_ = std::thread([this, context = context_] {
    SetCurrentThreadName("KernelEject");
    ComBridge::MoveFilm(context, kEjectMs, kFastSpeed);
    ComBridge::StopScan(context);
    ejecting_.store(false);
  });
}

int32_t PakonKernelDriver::GetRollCount(bool& failed) { return ComBridge::GetRollCount(ComContext(), failed); }

int32_t PakonKernelDriver::GetAndClearLastError() { return ComBridge::GetAndClearLastError(ComContext()); }
