// A file opened for positional reads with 64-bit offsets, shared for reading with other readers. The strip
// sources reopen their file for every tile, so a full roll that another program holds open for reading stays
// readable, and offsets past 2 and 4 GiB work in every build (the stream classes of the Windows C++ runtime do
// not promise that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace FrameDetect {

class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;

  virtual uint64_t Size() const = 0;
  // Reads exactly size bytes at offset; throws std::runtime_error("Unexpected end of file: " + path) when the file
  // ends first and std::runtime_error("Cannot read file: " + path + ...) on an I/O error.
  virtual void ReadAt(uint64_t offset, void* buffer, size_t size) const = 0;

  // Throws std::runtime_error("Cannot open file: " + path + ...) when the file cannot be opened for reading.
  static std::unique_ptr<ReadOnlyFile> Open(const std::string& pathUtf8);
};

}  // namespace FrameDetect
