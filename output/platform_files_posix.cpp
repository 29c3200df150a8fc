#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "output/platform_files.h"

namespace PlatformFiles {

void MoveNoReplace(const std::string& from, const std::string& to) {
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

bool SetLastWriteTime(const std::string& path, int64_t unixMs) {
  int64_t seconds = unixMs / 1000;
  int64_t millis = unixMs % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(millis * 1000000)}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace PlatformFiles
