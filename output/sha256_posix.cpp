/*
 * Computes the digest in one call to OpenSSL's SHA256 over the whole buffer.
 */
#include "output/sha256.h"

#include <openssl/sha.h>

Sha256Digest Sha256(const void* data, size_t size) {
  Sha256Digest digest{};
  SHA256(static_cast<const unsigned char*>(data), size, digest.data());
  return digest;
}
