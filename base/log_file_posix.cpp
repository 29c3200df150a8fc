/*
 * POSIX log file over stdio: fopen with "wb" creates or truncates the file, and each append is
 * flushed.
 */
#include "base/log_file.h"

#include <cstdio>
#include <stdexcept>

#include "base/path_text.h"

namespace {

class StdioLogFile final : public LogFile {
 public:
  explicit StdioLogFile(std::FILE* file) : file_(file) {}
  ~StdioLogFile() override { std::fclose(file_); }

  bool Append(std::string_view bytes) override {
    // True only when every byte was accepted and the flush to the operating system succeeded.
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() && std::fflush(file_) == 0;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::string& pathUtf8) {
  std::FILE* file = std::fopen(PathFromUtf8(pathUtf8).c_str(), "wb");
  if (!file) throw std::runtime_error("Cannot open log file: " + pathUtf8);
  return std::make_unique<StdioLogFile>(file);
}
