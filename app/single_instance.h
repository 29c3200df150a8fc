// The message two copies of the program exchange over WM_COPYDATA to settle which one keeps running: the sender's
// build stamp as decimal text. The copy with the newer stamp wins; on equal stamps the running copy stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SingleInstance {

inline constexpr uint32_t kTag = 0x51544E58;

// Replies of the running copy.
inline constexpr int kNotRecognised = 0;
inline constexpr int kOlderClosing = 1;
inline constexpr int kCurrentStays = 2;

// The payload: the stamp in decimal digits (a minus sign first when negative) and one NUL byte.
std::string Payload(int64_t stamp);

// The incoming stamp: `size` bytes with trailing NULs removed, parsed as a signed decimal with surrounding white
// space and a leading sign allowed; 0 when it does not parse (empty, garbage, out of range).
int64_t ParseStamp(const char* data, size_t size);

// kCurrentStays when `own` >= `incoming`, else kOlderClosing.
int Reply(int64_t own, int64_t incoming);

}  // namespace SingleInstance
