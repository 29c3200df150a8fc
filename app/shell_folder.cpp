/*
 * Sends special-folder lookups to a function installed by a test when one is set, and to the
 * platform's lookup otherwise.
 */
#include "app/shell_folder.h"

#include <atomic>

#include "app/shell_folder_internal.h"

namespace Win32 {
namespace {
// Atomic with release and acquire ordering, so a lookup stored by a test is seen by the threads
// that call GetFolderPath.
std::atomic<FolderPathFn> g_override{nullptr};
}  // namespace

std::optional<std::string> GetFolderPath(int csidl) {
  const FolderPathFn lookup = g_override.load(std::memory_order_acquire);
  return lookup ? lookup(csidl) : PlatformFolderPath(csidl);
}

void SetFolderPathForTest(FolderPathFn lookup) { g_override.store(lookup, std::memory_order_release); }

}  // namespace Win32
