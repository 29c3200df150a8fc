// Names the calling thread for debuggers and crash dumps ("ScanRingBuffer", "ReplayDriver", ...). Best effort:
// where the system cannot name threads nothing happens.
#pragma once

#include <string>

void SetCurrentThreadName(const std::string& name);
