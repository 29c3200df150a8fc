#include "scanner/fault_text.h"

#include <cstdio>

namespace FaultText {

std::string Describe(int32_t bits) {
  // In order: a film stuck in the guide outranks everything the lamp or the boards report.
  static const struct {
    uint32_t bit;
    const char* text;
  } kFaults[] = {
      {0x2000000, "Film in guide error"}, {0x200, "Lamp error"},         {0x1000, "Lamp burn out"},
      {0x800, "Temperature error"},       {0x80000, "Power error"},      {0x10000000, "Film emulsion down"},
      {0x20000000, "Film tail first"},    {0x4, "Lamp board fault"},     {0x8, "CCD board fault"},
      {0x10, "Motor board fault"},
  };
  const uint32_t value = static_cast<uint32_t>(bits);
  for (const auto& fault : kFaults) {
    if (value & fault.bit) return fault.text;
  }
  char text[24];
  std::snprintf(text, sizeof text, "HW fault 0x%X", value);
  return text;
}

}  // namespace FaultText
