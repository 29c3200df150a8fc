/*
 * Text form and hash for ScanLineEventArgs. ToString shows only the buffer size, while the hash
 * covers every data byte along with StartLine and LineCount, viewed through a string_view without
 * copying.
 */
#include "scanner/scan_line_event_args.h"

#include <string_view>

#include "scanner/record_hash.h"

std::string ScanLineEventArgs::ToString() const {
  return "ScanLineEventArgs { Data = byte[" + std::to_string(Data.size()) + "], StartLine = " +
         std::to_string(StartLine) + ", LineCount = " + std::to_string(LineCount) + " }";
}

size_t std::hash<ScanLineEventArgs>::operator()(const ScanLineEventArgs& e) const noexcept {
  const std::string_view bytes(reinterpret_cast<const char*>(e.Data.data()), e.Data.size());
  return HashFields({static_cast<int64_t>(std::hash<std::string_view>{}(bytes)), e.StartLine, e.LineCount});
}
