// The platform half of vendor_text.h.
#pragma once

#include <cstddef>

// UTF-16 code units of a non-null text, from its length prefix.
size_t VendorTextUnits(const char16_t* text);
