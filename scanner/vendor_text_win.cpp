/*
 * Backs the vendor texts with the system's BSTR allocator, so the length prefix and freeing match
 * what COM code on the other side uses.
 */
#include <windows.h>
#include <oleauto.h>

#include "imaging/utf16_text.h"
#include "scanner/vendor_text.h"
#include "scanner/vendor_text_internal.h"

VendorText AllocVendorText(std::string_view utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  // The explicit unit count copies every converted unit, embedded zeros included, and the
  // allocator adds the terminating zero.
  return reinterpret_cast<VendorText>(
      SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size())));
}

void FreeVendorText(VendorText text) { SysFreeString(reinterpret_cast<BSTR>(text)); }

size_t VendorTextUnits(const char16_t* text) {
  return SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(text)));
}
