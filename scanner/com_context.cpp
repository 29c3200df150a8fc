/*
 * Formats a ComContext for log lines: the four pointers in hex through HexValue, the cookie in
 * decimal.
 */
#include "scanner/com_context.h"

#include "base/hex_text.h"

namespace {
std::string PointerText(const void* pointer) { return HexValue(reinterpret_cast<uintptr_t>(pointer)); }
}  // namespace

std::string ComContext::ToString() const {
  return "ComContext { PLongOps = " + PointerText(PLongOps) + ", PMain = " + PointerText(PMain) +
         ", PScan = " + PointerText(PScan) + ", PSave = " + PointerText(PSave) +
         ", AdviseCookie = " + std::to_string(AdviseCookie) + " }";
}
