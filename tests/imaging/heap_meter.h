// Live heap bytes of a test program that links heap_meter.cpp, which replaces the global operator new/delete.
#pragma once

#include <cstdint>

namespace HeapMeter {

// Starts a new peak at the bytes live now, and returns them.
int64_t StartPeak();
// The most bytes live at once since StartPeak.
int64_t Peak();

}  // namespace HeapMeter
