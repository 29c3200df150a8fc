/*
 * POSIX side of the positioned file handle: the handle is a file descriptor, reads and writes go
 * through pread and pwrite at explicit offsets, and calls interrupted by a signal are retried.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "imaging/file_stream_internal.h"

namespace FileStreamNative {

intptr_t Open(const std::string& pathUtf8, FileOpenMode mode, std::string* error) {
  // POSIX has no share modes; exclusive access is a Windows guarantee only.
  int flags = O_CLOEXEC;
  // Both Create modes truncate an existing file; O_CLOEXEC keeps the descriptor from passing to
  // programs this process executes.
  switch (mode) {
    case FileOpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileOpenMode::CreateWriteOnly: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileOpenMode::OpenReadWrite: flags |= O_RDWR; break;
    case FileOpenMode::OpenRead: flags |= O_RDONLY; break;
  }
  int fd;
  do {
    // New files get mode 0666 less the process umask.
    fd = ::open(pathUtf8.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = LastErrorText();
    return -1;
  }
  return fd;
}

bool WriteAt(intptr_t handle, int64_t offset, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t done = ::pwrite(static_cast<int>(handle), data, count, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes is reported as a full disk, which ends the loop and gives
    // LastErrorText a cause.
    if (done == 0) {
      errno = ENOSPC;
      return false;
    }
    data += done;
    count -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

int64_t ReadAt(intptr_t handle, int64_t offset, char* data, size_t count) {
  int64_t total = 0;
  while (count > 0) {
    const ssize_t done = ::pread(static_cast<int>(handle), data, count, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero bytes means the end of the file, so the total comes back short of count.
    if (done == 0) break;
    data += done;
    count -= static_cast<size_t>(done);
    offset += done;
    total += done;
  }
  return total;
}

int64_t Size(intptr_t handle) {
  struct stat info;
  if (::fstat(static_cast<int>(handle), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool Close(intptr_t handle) {
  return ::close(static_cast<int>(handle)) == 0;
}

std::string LastErrorText() {
  // Reads errno, so it must come straight after the failing call.
  return std::generic_category().message(errno);
}

}  // namespace FileStreamNative
