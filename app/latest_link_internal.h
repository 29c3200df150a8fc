// The platform side of the latest link (latest_link_win.cpp, latest_link_posix.cpp). Paths are UTF-8.
#pragma once

#include <string>

namespace PakonScan::LatestLinkPlatform {

enum class EntryKind { Missing, Link, Directory, File };

EntryKind Inspect(const std::string& path);
bool RemoveLink(const std::string& path);  // the link itself, never what it points to
bool RemoveFile(const std::string& path);
bool UsesShellLinks();  // the system has no directory links
bool CreateDirectoryLink(const std::string& link, const std::string& target);

}  // namespace PakonScan::LatestLinkPlatform
