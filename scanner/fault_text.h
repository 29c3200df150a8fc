// The short texts of the hardware-fault bits that the vendor's scan server reports.
#pragma once

#include <cstdint>
#include <string>

namespace FaultText {

// The first set bit, in a fixed order of importance, names the fault; "HW fault 0x" and the bits otherwise.
std::string Describe(int32_t bits);

}  // namespace FaultText
