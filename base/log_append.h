// Appends to a diagnostic file in the log directory ("usb-diag.txt", "ccd-experiment.txt", ...). These files are
// only ever appended to, across runs, and a failed append must never disturb the caller.
#pragma once

#include <filesystem>
#include <string_view>

// Opens `path`, appends the bytes and closes it again, so that they are on disk when it returns; false when that
// failed. Never throws.
bool AppendToFile(const std::filesystem::path& path, std::string_view text);

// Opens, appends the UTF-8 bytes and closes; returns false when that failed. Never throws.
bool AppendToLogDirectoryFile(std::string_view fileName, std::string_view text);
