/*
 * Turns a pixel format into its member name; a value outside the enumeration falls through the
 * switch to its number.
 */
#include "scanner/scanner_driver.h"

std::string ScanPixelFormatText(ScanPixelFormat format) {
  switch (format) {
    case ScanPixelFormat::InterleavedRGBI_16: return "InterleavedRGBI_16";
    case ScanPixelFormat::PlanarRGB_16: return "PlanarRGB_16";
  }
  return std::to_string(static_cast<int32_t>(format));
}
