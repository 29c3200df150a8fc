/*
 * Implements ReadOnlyFile on Win32. Open opens the file for reading while other readers may share
 * it, reads its size once and wraps the handle; ReadAt loops over pieces until every requested
 * byte has arrived.
 */
#include "frame_detection/read_only_file.h"

#include <windows.h>

#include <stdexcept>

#include "base/hex_text.h"
#include "base/path_text.h"

namespace FrameDetect {
namespace {

class Win32ReadOnlyFile final : public ReadOnlyFile {
 public:
  Win32ReadOnlyFile(HANDLE file, uint64_t size, std::string path) : file_(file), size_(size), path_(std::move(path)) {}
  // The object owns the handle; Open closes the handle itself when the size query fails.
  ~Win32ReadOnlyFile() override { CloseHandle(file_); }

  uint64_t Size() const override { return size_; }

  void ReadAt(uint64_t offset, void* buffer, size_t size) const override {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      // ReadFile takes a 32-bit count; 1 GiB pieces keep every call well inside it.
      const DWORD want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
      // The position travels in the OVERLAPPED record, so no shared file pointer is involved.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      // A read starting at or past the end fails with ERROR_HANDLE_EOF; that case gets the same
      // message as a short read.
      if (!ReadFile(file_, out, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) throw std::runtime_error("Unexpected end of file: " + path_);
        throw std::runtime_error("Cannot read file: " + path_ + " (" + HexCode(error) + ")");
      }
      if (got == 0) throw std::runtime_error("Unexpected end of file: " + path_);
      out += got;
      // offset is 64-bit, so the position keeps counting past 4 GiB and is split again into Offset
      // and OffsetHigh for the next piece; e.g. a 3 GiB request makes three 1 GiB reads.
      offset += got;
      size -= got;
    }
  }

 private:
  HANDLE file_;
  uint64_t size_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& pathUtf8) {
  HANDLE file = CreateFileW(PathFromUtf8(pathUtf8).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("Cannot open file: " + pathUtf8 + " (" + HexCode(GetLastError()) + ")");
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    throw std::runtime_error("Cannot open file: " + pathUtf8 + " (" + HexCode(error) + ")");
  }
  return std::make_unique<Win32ReadOnlyFile>(file, static_cast<uint64_t>(size.QuadPart), pathUtf8);
}

}  // namespace FrameDetect
