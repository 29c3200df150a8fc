/*
 * Implements ReadOnlyFile with POSIX descriptors. Open checks that the path names a regular file
 * and records its size once, and ReadAt uses pread, which takes its own offset, so reads need no
 * shared file position.
 */
#include "frame_detection/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/path_text.h"

namespace FrameDetect {
namespace {

class PosixReadOnlyFile final : public ReadOnlyFile {
 public:
  PosixReadOnlyFile(int fd, uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  // The object owns the descriptor and closes it; Open hands it over only after every check has
  // passed.
  ~PosixReadOnlyFile() override { close(fd_); }

  uint64_t Size() const override { return size_; }

  void ReadAt(uint64_t offset, void* buffer, size_t size) const override {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      // pread may return fewer bytes than asked for; the loop advances and repeats until size
      // reaches zero.
      const ssize_t got = pread(fd_, out, size, static_cast<off_t>(offset));
      if (got < 0) {
        // A read interrupted by a signal is retried at the same offset.
        if (errno == EINTR) continue;
        throw std::runtime_error("Cannot read file: " + path_ + " (" + std::strerror(errno) + ")");
      }
      if (got == 0) throw std::runtime_error("Unexpected end of file: " + path_);
      out += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
  }

 private:
  int fd_;
  uint64_t size_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& pathUtf8) {
  const int fd = open(PathFromUtf8(pathUtf8).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open file: " + pathUtf8 + " (" + std::strerror(errno) + ")");
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw std::runtime_error("Cannot open file: " + pathUtf8 + " (not a regular file)");
  }
  return std::make_unique<PosixReadOnlyFile>(fd, static_cast<uint64_t>(info.st_size), pathUtf8);
}

}  // namespace FrameDetect
