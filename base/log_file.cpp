#include "base/log_file.h"

#include <stdexcept>

#include "base/file.h"

namespace {

class WrittenThroughLogFile final : public LogFile {
 public:
  explicit WrittenThroughLogFile(File file) : file_(std::move(file)) {}

  bool Append(std::string_view bytes) override {
    try {
      file_.Write(bytes.data(), bytes.size());
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  File file_;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::string& pathUtf8) {
  // Read sharing only: a second copy of the program cannot take over a log that the running copy writes.
  try {
    return std::make_unique<WrittenThroughLogFile>(File::Open(pathUtf8, FileOpenMode::CreateLog));
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot open log file: " + pathUtf8);
  }
}
