#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>

#include "base/hex_text.h"
#include "output/sha256.h"

namespace {

// SHA-256 needs the enhanced AES provider, which XP gained with SP3; the build's headers target plain XP.
constexpr ALG_ID kSha256 = ALG_CLASS_HASH | ALG_TYPE_ANY | 12;
constexpr DWORD kAesProvider = 24;
// CryptHashData takes 32-bit lengths.
constexpr size_t kChunk = size_t{1} << 30;

[[noreturn]] void Fail(const char* call) {
  throw std::runtime_error(std::string("SHA-256 failed: ") + call + " " + HexCode(GetLastError()));
}

// Owners of the provider and hash handles, released in reverse order on every path.
struct Provider {
  HCRYPTPROV handle = 0;
  ~Provider() {
    if (handle != 0) CryptReleaseContext(handle, 0);
  }
};
struct Hash {
  HCRYPTHASH handle = 0;
  ~Hash() {
    if (handle != 0) CryptDestroyHash(handle);
  }
};

}  // namespace

Sha256Digest Sha256(const void* data, size_t size) {
  Provider provider;
  if (!CryptAcquireContextW(&provider.handle, nullptr, nullptr, kAesProvider, CRYPT_VERIFYCONTEXT)) {
    Fail("CryptAcquireContextW");
  }
  Hash hash;
  if (!CryptCreateHash(provider.handle, kSha256, 0, 0, &hash.handle)) Fail("CryptCreateHash");
  const BYTE* bytes = static_cast<const BYTE*>(data);
  for (size_t done = 0; done < size;) {
    const size_t part = size - done < kChunk ? size - done : kChunk;
    if (!CryptHashData(hash.handle, bytes + done, static_cast<DWORD>(part), 0)) Fail("CryptHashData");
    done += part;
  }
  Sha256Digest digest{};
  DWORD length = static_cast<DWORD>(digest.size());
  if (!CryptGetHashParam(hash.handle, HP_HASHVAL, digest.data(), &length, 0) || length != digest.size()) {
    Fail("CryptGetHashParam");
  }
  return digest;
}
