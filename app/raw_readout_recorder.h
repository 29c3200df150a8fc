// Developer mode ("--ccd-experiments"): keeps each scan's raw sensor data in its scan folder ("raw-sensor.bin", the
// user-mode driver's calibration files, the raw-readout RGBI TIFF "fullroll-rgbi-<stamp>.tif"), runs the 45-second
// wait for the film with a dial in the live thumbnail, and afterwards draws the thumbnail from the readouts.
//
// Thread: the driver's capture thread, before the pipeline calibrates the readout in place; whatever is kept of a
// readout is written or copied before the callback returns.
#pragma once

#include <cstdint>
#include <span>

#include "scanner/scan_line_event_args.h"
#include "scanner/scanner_driver.h"

namespace PakonScan {

// The RawReadout callback; does nothing outside developer mode.
void HandleRawReadout(IScannerDriver& sender, const ScanLineEventArgs& readout);

}  // namespace PakonScan
