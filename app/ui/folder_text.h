// The forms of folder paths shown and stored by the folder picker and the output-path dialog: stored with one
// trailing backslash, shown and opened without.
#pragma once

#include <string>
#include <string_view>

namespace FolderText {

// `path` with "\" appended when it does not end in one ("D:\scans" -> "D:\scans\", "X:\" stays).
std::u16string WithTrailingBackslash(std::u16string_view path);

// `path` without any trailing "\" ("C:\output\" -> "C:\output").
std::u16string WithoutTrailingBackslashes(std::u16string_view path);

// `text` without white space at either end.
std::u16string Trimmed(std::u16string_view text);

}  // namespace FolderText
