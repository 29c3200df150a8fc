// Appends to a diagnostic file in the log directory ("usb-diag.txt", "ccd-experiment.txt", ...) and to the text
// logs that are kept one line at a time ("save_log.txt"). These files are only ever appended to, across runs, and
// a failed append must never disturb the caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Opens `path`, appends the bytes and closes it again, so that they are on disk when it returns; false when that
// failed. Never throws.
bool AppendToFile(const std::filesystem::path& path, std::string_view text);

// Opens, appends the UTF-8 bytes and closes; returns false when that failed. Never throws.
bool AppendToLogDirectoryFile(std::string_view fileName, std::string_view text);

// One log line: the message to standard output, then "<UTC ms, upper-case hex> <message>" CR LF appended to the
// file at pathUtf8 (none when empty). The console has the line; the file's copy is best effort. Never throws.
void WriteLogLine(const std::string& pathUtf8, std::string_view message);
