// Names the calling thread for debuggers and crash dumps ("ScanRingBuffer", "ReplayDriver", ...). Best effort:
// where the system cannot name threads nothing happens.
#pragma once

#include <cstdint>
#include <string>

void SetCurrentThreadName(const std::string& name);
// The system's identity of the calling thread: differs from that of every other running thread (a finished
// thread's may be used again). No allocation, so it can be asked inside a throw.
uintptr_t CurrentThreadKey();
