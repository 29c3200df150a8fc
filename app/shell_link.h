// A minimal shell link (".lnk") to a folder: header and LinkInfo with a local base path only, for systems without
// directory links.
#pragma once

#include <string_view>

namespace PakonScan {

// Creates or replaces `linkPath` (UTF-8) pointing at the folder `target`. The path is stored one byte per
// character: ASCII as it stands, every other character as "?". Throws std::runtime_error when the file cannot be
// written.
void WriteShellLink(std::string_view linkPath, std::string_view target);

}  // namespace PakonScan
