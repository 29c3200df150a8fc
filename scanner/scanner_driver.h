// The one interface behind which the shell reaches the scanner: the program's own USB driver, the vendor's COM
// scan server or the replay of a recorded raw file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scanner/callback_list.h"
#include "scanner/com_context.h"
#include "scanner/film_event_args.h"
#include "scanner/scan_line_event_args.h"
#include "scanner/scan_request.h"

enum class ScanPixelFormat : int32_t {
  InterleavedRGBI_16 = 0,  // a line is a run of pixels, each R, G, B, infrared
  PlanarRGB_16 = 1,        // R, G and B planes; the vendor server's tiles
};

// Member name; a value outside the enumeration prints as its number.
std::string ScanPixelFormatText(ScanPixelFormat format);

// The main window as the drivers receive it (an HWND in the Windows program); drivers never dereference it.
using WindowHandle = void*;

class IScannerDriver;
using ScanLineCallbacks = CallbackList<IScannerDriver, ScanLineEventArgs>;
using FilmEventCallbacks = CallbackList<IScannerDriver, FilmEventArgs>;

// Releasing a driver (its destructor) closes it; a driver's own threads end before the destructor returns.
class IScannerDriver {
 public:
  virtual ~IScannerDriver() = default;

  virtual std::string Name() const = 0;
  // True when connected. The window receives the driver's posted messages, where a driver has any.
  virtual bool Initialize(WindowHandle window) = 0;
  virtual void Close() = 0;
  // Blocking.
  virtual void Calibrate() = 0;
  // Returns at once; the scan runs on the driver's capture thread.
  virtual void StartScan(const ScanRequest& request) = 0;
  virtual void StopScan() = 0;
  virtual void StopMotor() = 0;
  // direction below 0 runs the film left, otherwise right; runs until StopMotor.
  virtual void StartMotor(int32_t direction, bool fast) = 0;
  // Moves the film out and ends the scan; returns at once.
  virtual void Eject() = 0;

  // Subscriptions: add-only, safe from any thread. Callbacks run on the capture thread with this driver as sender.
  virtual void SubscribeScanLine(ScanLineCallbacks::Callback callback) = 0;
  virtual void SubscribeFilmEvent(FilmEventCallbacks::Callback callback) = 0;
  virtual void SubscribeRawReadout(ScanLineCallbacks::Callback callback) = 0;

  virtual ScanPixelFormat PixelFormat() const = 0;
  // Pixels per ScanLine line.
  virtual int32_t LineWidth() const = 0;
  virtual bool IsVerticallyFlipped() const { return false; }
  // The vendor connection, or none for drivers that do not use the vendor's server.
  virtual std::optional<::ComContext> ComContext() const = 0;
  virtual int32_t GetRollCount(bool& failed) = 0;
  virtual int32_t GetAndClearLastError() = 0;
};
