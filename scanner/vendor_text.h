// Texts crossing the vendor interfaces (BSTRs): allocated and freed by the system's string allocator on Windows, by
// a compatible one (byte length before the UTF-16 text) elsewhere, so a stand-in server and the bridge always free
// what the other allocated with the same allocator.
#pragma once

#include <string>
#include <string_view>

#include "scanner/vendor_interfaces.h"

// A new text from UTF-8; the caller frees it with FreeVendorText. Null when memory runs out.
VendorText AllocVendorText(std::string_view utf8);
// Null is allowed.
void FreeVendorText(VendorText text);
// The text as UTF-8; empty for null. An unpaired surrogate becomes U+FFFD.
std::string VendorTextToUtf8(const char16_t* text);
