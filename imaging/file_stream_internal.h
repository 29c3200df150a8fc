// The platform half of FileStreamBuf: a file handle with positioned reads and writes. Each function reports
// failure through its result; the message text describes the last system error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/file_stream.h"

namespace FileStreamNative {

// Returns the handle, or -1 with *error set.
intptr_t Open(const std::string& pathUtf8, FileOpenMode mode, std::string* error);
// Writes all bytes at the offset (the file grows as needed); false on any failure.
bool WriteAt(intptr_t handle, int64_t offset, const char* data, size_t count);
// Reads up to count bytes at the offset; returns the number read (short only at the end of the file), -1 on error.
int64_t ReadAt(intptr_t handle, int64_t offset, char* data, size_t count);
// The file's length in bytes, -1 on error.
int64_t Size(intptr_t handle);
bool Close(intptr_t handle);
std::string LastErrorText();

}  // namespace FileStreamNative
