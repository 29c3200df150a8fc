/*
 * The system's name and release from uname, or "unknown" when it fails.
 */
#include <sys/utsname.h>

#include "app/os_version.h"

namespace PakonScan {

std::string OsVersionText() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

}  // namespace PakonScan
