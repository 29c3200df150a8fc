/*
 * Best-effort appends: each call opens the file in Append mode, writes and closes it, and every
 * exception becomes false or is dropped.
 */
#include "base/log_append.h"

#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"

bool AppendToFile(const std::filesystem::path& path, std::string_view text) {
  try {
    File file = File::Open(PathToUtf8(path), FileOpenMode::Append);
    file.Write(text.data(), text.size());
    file.Close();
    return true;
  } catch (...) {
    return false;
  }
}

bool AppendToLogDirectoryFile(std::string_view fileName, std::string_view text) {
  try {
    // Before LogDirectory::Init the path is empty, so the name resolves against the current
    // directory.
    return AppendToFile(PathFromUtf8(LogDirectory::Path()) / PathFromUtf8(fileName), text);
  } catch (...) {
    return false;
  }
}

void WriteLogLine(const std::string& pathUtf8, std::string_view message) {
  Console::WriteLine(message);
  // An empty path still writes the console line.
  if (pathUtf8.empty()) return;
  try {
    AppendToFile(PathFromUtf8(pathUtf8), TimestampWriter::FormatLine(CutListWriter::NowMs(), message, 1) + "\r\n");
  } catch (...) {
  }
}
