/*
 * Normalises UTF-16 folder text by adding or removing trailing backslashes and by trimming Unicode
 * white space; each function reads a view and returns a new string.
 */
#include "app/ui/folder_text.h"

namespace FolderText {
namespace {

// The white-space characters of UTF-16 text (Unicode's White_Space property).
bool IsSpace(char16_t c) {
  // Every White_Space code point lies in the Basic Multilingual Plane, so testing single UTF-16
  // units is enough.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::u16string WithTrailingBackslash(std::u16string_view path) {
  std::u16string out(path);
  // An empty path becomes a lone backslash.
  if (out.empty() || out.back() != u'\\') out += u'\\';
  return out;
}

std::u16string WithoutTrailingBackslashes(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  // Every trailing backslash is removed, so "C:\" gives "C:" and "\\" gives an empty string.
  return std::u16string(path);
}

std::u16string Trimmed(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

}  // namespace FolderText
