#include "base/log_file.h"

#include <windows.h>

#include <stdexcept>

#include "base/path_text.h"

namespace {

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(HANDLE file) : file_(file) {}
  ~Win32LogFile() override { CloseHandle(file_); }

  bool Append(std::string_view bytes) override {
    DWORD written = 0;
    return WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::string& pathUtf8) {
  // Read sharing only: a second copy of the program cannot take over a log that the running copy writes.
  HANDLE file = CreateFileW(PathFromUtf8(pathUtf8).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open log file: " + pathUtf8);
  return std::make_unique<Win32LogFile>(file);
}
