// "--post-scan-check": after each clean scan, "python3 tools/validate_scan.py <scan folder>" runs on its own (the
// script relative to the program's current folder); the program logs its process id and, when it ends within
// 30 s, its exit code. Nothing else depends on it.
#pragma once

#include <cstdint>
#include <string>

namespace PakonScan {

// Starts the check and a background waiter thread; never throws. Any thread.
void SpawnPostScanCheck(const std::string& scanFolder);

// Test seams: the wait before the waiter gives up (30000 ms), and a wait until every waiter has ended.
void SetPostScanCheckWaitForTest(uint32_t milliseconds);
void WaitForPostScanCheckWaitersForTest();

}  // namespace PakonScan
