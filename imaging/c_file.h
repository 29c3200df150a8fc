// Opening C runtime files by a filesystem path. On Windows the path's UTF-16 form goes to the wide-character open,
// so folders with non-ASCII names work, and the sharing mode is the one asked for; elsewhere files have no sharing
// modes and the path's UTF-8 form is used.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

enum class FileShare {
  ReadWrite,  // other openers may read and write
  None,       // nobody else may open the file while it is open here
};

// fopen's modes ("rb", "wb", ...). Returns nullptr when the file cannot be opened; never throws.
std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode, FileShare share) noexcept;

struct CFileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
// Closes on every path; where a failed close matters, release() and check fclose instead.
using CFile = std::unique_ptr<std::FILE, CFileCloser>;
