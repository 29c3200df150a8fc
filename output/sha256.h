// SHA-256 from the platform's library: CryptoAPI on Windows, OpenSSL's libcrypto elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<uint8_t, 32>;

// Digest of size bytes at data. Throws std::runtime_error when the platform's provider fails.
Sha256Digest Sha256(const void* data, size_t size);
