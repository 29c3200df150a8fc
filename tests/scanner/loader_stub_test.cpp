// The embedded loader against the assembler's own output, read by python-intelhex: every byte where as31 put it,
// nothing else, all inside the internal RAM, records of at most 64 bytes.
#include "scanner/loader_stub.h"

#include <gtest/gtest.h>

#include "tests/scanner/test_support.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// LoaderStub is a packed run of records, each a big-endian 16-bit address, a one-byte length and
// that many bytes; the walk turns it into an address-to-byte map.
std::map<unsigned, unsigned> StubBytes() {
  std::map<unsigned, unsigned> bytes;
  const std::span<const uint8_t> stub = LoaderStub();
  size_t at = 0;
  // A tail shorter than three bytes ends the loop, and the check after it then reports the stray
  // bytes.
  while (at + 3 <= stub.size()) {
    const unsigned address = stub[at] << 8 | stub[at + 1];
    const size_t length = stub[at + 2];
    EXPECT_LE(length, 64u);
    EXPECT_LE(at + 3 + length, stub.size());
    for (size_t i = 0; i < length; ++i) bytes[address + static_cast<unsigned>(i)] = stub[at + 3 + i];
    at += 3 + length;
  }
  // Passes only when the last record ends exactly at the end of the span.
  EXPECT_EQ(at, stub.size());
  return bytes;
}

TEST(LoaderStub, RecordsLieInTheInternalRam) {
  const std::map<unsigned, unsigned> bytes = StubBytes();
  ASSERT_FALSE(bytes.empty());
  // The map is ordered, so its last key is the highest address the stub writes.
  EXPECT_LE(bytes.rbegin()->first, 0x1B3Fu);
  // The reset vector jumps into the program.
  ASSERT_TRUE(bytes.count(0));
  EXPECT_EQ(bytes.at(0), 0x02u);  // LJMP
}

TEST(LoaderStub, IsTheAssemblersOutputByteForByte) {
  const char* python = std::getenv("DEBIAN_PYTHON3");
  const char* hex = std::getenv("LOADER_STUB_HEX");
  if (python == nullptr || hex == nullptr) GTEST_SKIP() << "DEBIAN_PYTHON3 or LOADER_STUB_HEX is not set";
  const std::string command = std::string(python) +
                              " -c \"import intelhex,sys; d=intelhex.IntelHex(sys.argv[1]).todict(); "
                              "print(' '.join('%d:%d' % (a, d[a]) for a in sorted(d) if isinstance(a, int)))\" " +
                              hex;
  const std::string dump = capture_test::CommandOutput(command);
  // Output containing "(exit status" is taken as a failed command, and the dump is shown with the
  // failure.
  ASSERT_EQ(dump.find("(exit status"), std::string::npos) << dump;
  std::map<unsigned, unsigned> assembled;
  std::istringstream entries(dump);
  for (std::string entry; entries >> entry;) {
    const size_t colon = entry.find(':');
    assembled[static_cast<unsigned>(std::stoul(entry.substr(0, colon)))] =
        static_cast<unsigned>(std::stoul(entry.substr(colon + 1)));
  }
  // Map equality means the same addresses with the same values both ways, so an extra or a missing
  // byte fails.
  EXPECT_EQ(StubBytes(), assembled);
}

}  // namespace
