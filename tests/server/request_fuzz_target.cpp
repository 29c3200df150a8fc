// libFuzzer entry point (clang -fsanitize=fuzzer): scripts/fuzz-server-requests.sh builds and runs it.
#include <cstddef>
#include <cstdint>

#include "tests/server/request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RequestFuzz::Run(data, size);
  return 0;
}
