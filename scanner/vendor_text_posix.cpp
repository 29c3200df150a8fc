// The allocator of a system without COM: the same layout as the system's BSTR (a 32-bit byte length, the UTF-16
// units, a zero unit), so code that reads the length prefix behaves the same in both trees.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/utf16_text.h"
#include "scanner/vendor_text.h"
#include "scanner/vendor_text_internal.h"

VendorText AllocVendorText(std::string_view utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  const uint32_t bytes = static_cast<uint32_t>(wide.size() * sizeof(char16_t));
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  std::memcpy(text, wide.data(), bytes);
  text[wide.size()] = u'\0';
  return text;
}

void FreeVendorText(VendorText text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

size_t VendorTextUnits(const char16_t* text) {
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(char16_t);
}
