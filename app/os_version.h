// The operating system's version text as the scan sidecars record it.
#pragma once

#include <string>

namespace PakonScan {

// Windows: "Microsoft Windows NT " and major.minor.build.revision, or major.minor.build, a blank and the
// service-pack name when one is installed (the system's own numbers, whatever the program's manifest says).
// Elsewhere the system's name and release.
std::string OsVersionText();

}  // namespace PakonScan
