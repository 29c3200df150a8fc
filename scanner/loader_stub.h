// The second-stage loader that the firmware download puts into the controller's internal RAM first (assembled from
// scanner/loader_stub.asm at build time). A run of records: 16-bit big-endian load address, length byte (at most
// 64), data. Every address lies at or below 0x1B3F.
#pragma once

#include <cstdint>
#include <span>

std::span<const uint8_t> LoaderStub();
