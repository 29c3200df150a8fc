/*
 * Factory, text form and hash for ScanRequest.
 */
#include "scanner/scan_request.h"

#include "scanner/record_hash.h"

ScanRequest ScanRequest::ForFilm(int32_t filmColor) {
  ScanRequest request;
  request.FilmColor = filmColor;
  // When filmColor has the bit of value 4 set, the flags are 0x200000. Any other value, for
  // example 1, gives 0x200008, which differs only in the bit of value 8.
  request.ControlFlags = (filmColor & 4) != 0 ? 0x200000 : 0x200008;
  return request;
}

std::string ScanRequest::ToString() const {
  return "ScanRequest { Resolution = " + std::to_string(Resolution) + ", FilmColor = " + std::to_string(FilmColor) +
         ", ControlFlags = " + std::to_string(ControlFlags) + ", Reserved = " + std::to_string(Reserved) + " }";
}

size_t std::hash<ScanRequest>::operator()(const ScanRequest& r) const noexcept {
  return HashFields({r.Resolution, r.FilmColor, r.ControlFlags, r.Reserved});
}
