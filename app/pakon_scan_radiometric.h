// Saving the user-mode driver's radiometric calibration beside a developer-mode raw dump.
#pragma once

#include <string>

#include "scanner/sensor_calibration.h"

namespace PakonScan {

// Writes "radiometric_cal.bin" and "radiometric_cal.json" into `scanFolder` from the driver's dark frame and
// radiometric tables (both must be present) for the current CCD window, logs the save, then releases both so that
// one calibration is saved once. Failures propagate with nothing released; the files are closed either way.
void SaveRadiometricCalibration(const std::string& scanFolder, SensorCalibration& driverCalibration);

}  // namespace PakonScan
