#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/file.h"

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + path + " (" + ErrorText(error) + ")");
}

// All bytes, at offset when it is given, else at the descriptor's own position (its end in append mode).
void WriteAll(int fd, const std::string& path, const void* data, size_t size, const uint64_t* offset) {
  const auto* in = static_cast<const unsigned char*>(data);
  uint64_t at = offset != nullptr ? *offset : 0;
  while (size > 0) {
    const ssize_t done = offset != nullptr ? ::pwrite(fd, in, size, static_cast<off_t>(at)) : ::write(fd, in, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write file: ", path, errno);
    }
    if (done == 0) Fail("Cannot write file: ", path, ENOSPC);
    in += done;
    size -= static_cast<size_t>(done);
    at += static_cast<uint64_t>(done);
  }
}

}  // namespace

// POSIX has no share modes: exclusive access is a Windows guarantee only. The file is opened without blocking so
// that a pipe without a writer (or reader) cannot hang the caller before its kind is checked.
File File::Open(const std::string& pathUtf8, FileOpenMode mode) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case FileOpenMode::OpenRead:
    case FileOpenMode::OpenReadShared: flags |= O_RDONLY; break;
    case FileOpenMode::OpenReadWrite: flags |= O_RDWR; break;
    case FileOpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileOpenMode::CreateWriteOnly: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileOpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case FileOpenMode::CreateLog: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  // O_TRUNC leaves pipes and devices alone and fails on a folder, so it may go with the open. (A separate
  // ftruncate would not do: on ext4 it makes the close wait for the data to be written back.)
  int fd;
  do {
    fd = ::open(pathUtf8.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail("Cannot open file: ", pathUtf8, errno);
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  const bool regular = known && S_ISREG(info.st_mode);
  // Output may also go to a character device (a null or full device); input only ever comes from a file.
  const bool writable = mode != FileOpenMode::OpenRead && mode != FileOpenMode::OpenReadShared;
  if (!regular && !(writable && known && S_ISCHR(info.st_mode))) {
    const bool folder = known && S_ISDIR(info.st_mode);
    ::close(fd);
    throw std::runtime_error("Cannot open file: " + pathUtf8 + (folder ? " (a directory)" : " (not a regular file)"));
  }
  if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    const int error = errno;
    ::close(fd);
    Fail("Cannot open file: ", pathUtf8, error);
  }
  return File(fd, pathUtf8);
}

bool File::CloseHandle(intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

uint64_t File::Size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) Fail("Cannot read file: ", path_, errno);
  return static_cast<uint64_t>(info.st_size);
}

size_t File::ReadSomeAt(uint64_t offset, void* data, size_t size) const {
  auto* out = static_cast<unsigned char*>(data);
  size_t total = 0;
  while (total < size) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out + total, size - total, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read file: ", path_, errno);
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return total;
}

void File::WriteAt(uint64_t offset, const void* data, size_t size) {
  WriteAll(static_cast<int>(handle_), path_, data, size, &offset);
}

void File::Write(const void* data, size_t size) { WriteAll(static_cast<int>(handle_), path_, data, size, nullptr); }

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) noexcept {
  return std::fopen(path.c_str(), mode);
}

void MoveFileReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    throw std::runtime_error("Cannot move " + from + " to " + to + ": " + std::strerror(errno));
  }
}

void MoveFileNoReplace(const std::string& from, const std::string& to) {
  // rename() would silently replace the target. renameat2 refuses it atomically; on file systems that do not
  // support the flag, a hard link (which fails on an existing target) and an unlink do the same in two steps.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    if (link(from.c_str(), to.c_str()) == 0) {
      if (unlink(from.c_str()) == 0) return;
      error = errno;
      unlink(to.c_str());
    } else {
      error = errno;
    }
  }
  throw std::runtime_error("Cannot move " + from + " to " + to + ": " + std::strerror(error));
}

bool SetFileWriteTime(const std::string& path, int64_t unixMs) {
  int64_t seconds = unixMs / 1000;
  int64_t millis = unixMs % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(millis * 1000000)}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

