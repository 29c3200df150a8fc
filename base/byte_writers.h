// Little-endian field writers shared by the shell-link writer and the TIFF writers. One byte at a time through
// the stream; stream errors surface as the stream reports them (state bits or its exceptions).
#pragma once

#include <cstdint>
#include <ostream>

void WriteU16LE(std::ostream& stream, uint64_t value);  // low 16 bits
void WriteU32LE(std::ostream& stream, uint64_t value);  // low 32 bits
void WriteU64LE(std::ostream& stream, uint64_t value);  // low 32 bits, then high 32 bits
