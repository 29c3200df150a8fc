// The two file operations of renumbering that the standard library cannot do right on both platforms.
#pragma once

#include <cstdint>
#include <string>

namespace PlatformFiles {

// Renames a file, failing (std::runtime_error with the system's reason) when the target exists: never replaces.
void MoveNoReplace(const std::string& from, const std::string& to);
// Sets only the last-write time (Unix milliseconds); creation and access times stay. False when that failed.
bool SetLastWriteTime(const std::string& path, int64_t unixMs);

}  // namespace PlatformFiles
