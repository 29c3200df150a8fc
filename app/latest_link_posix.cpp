/*
 * POSIX side of the latest link: plain symbolic links with no shell-link fallback, and every
 * failure is returned rather than thrown, through the error_code overloads.
 */
#include <filesystem>
#include <system_error>

#include "app/latest_link_internal.h"
#include "base/path_text.h"

namespace fs = std::filesystem;

namespace PakonScan::LatestLinkPlatform {

EntryKind Inspect(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(PathFromUtf8(path), error);
  // symlink_status does not follow the link, so a link to a vanished folder still counts as Link
  // and can be removed.
  if (error || !fs::exists(status)) return EntryKind::Missing;
  if (fs::is_symlink(status)) return EntryKind::Link;
  return fs::is_directory(status) ? EntryKind::Directory : EntryKind::File;
}

// remove() on a symbolic link unlinks the link; the folder it names is not followed.
bool RemoveLink(const std::string& path) {
  std::error_code error;
  return fs::remove(PathFromUtf8(path), error);
}

bool RemoveFile(const std::string& path) {
  std::error_code error;
  return fs::remove(PathFromUtf8(path), error);
}

bool UsesShellLinks() { return false; }

bool CreateDirectoryLink(const std::string& link, const std::string& target) {
  std::error_code error;
  // The target comes first and the link second, the reverse of this function's parameters.
  fs::create_directory_symlink(PathFromUtf8(target), PathFromUtf8(link), error);
  return !error;
}

}  // namespace PakonScan::LatestLinkPlatform
