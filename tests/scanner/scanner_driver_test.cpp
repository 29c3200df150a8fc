/*
 * Checks the driver's record types. ScanRequest::ForFilm builds a request whose control flags
 * depend on the value-4 bit of the film color. Each record prints as "Type { Field = value, ... }"
 * with its fields in order. Equality and std::hash compare every field, including the bytes inside
 * a buffer.
 */
#include "scanner/scanner_driver.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// One parameter row: the film color passed to ForFilm and the control flags it must produce; name
// labels the instance and its printout.
struct FlagsCase {
  std::string name;
  int32_t filmColor;
  int32_t controlFlags;
};

// Lets gtest print a failing parameter by its case name instead of its raw bytes.
void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }

class ScanRequestFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(ScanRequestFlags, BlackAndWhiteBitSelectsTheControlFlags) {
  // Only ControlFlags varies with the film color; Resolution is always 2 and Reserved always 0.
  const ScanRequest request = ScanRequest::ForFilm(GetParam().filmColor);
  EXPECT_EQ(request.Resolution, 2);
  EXPECT_EQ(request.FilmColor, GetParam().filmColor);
  EXPECT_EQ(request.ControlFlags, GetParam().controlFlags);
  EXPECT_EQ(request.Reserved, 0);
}

// Colors with the value-4 bit set (4, and 12 = 8|4) expect 0x200000; the rest (1, 2, 8 and 3)
// expect 0x200008. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Films, ScanRequestFlags,
                         ::testing::Values(FlagsCase{"ColorNegative", 1, 0x200008},
                                           FlagsCase{"ColorReversal", 2, 0x200008},
                                           FlagsCase{"BW", 4, 0x200000},
                                           FlagsCase{"ChromogenicBW", 8, 0x200008},
                                           FlagsCase{"UnknownWithBWBit", 12, 0x200000},
                                           FlagsCase{"UnknownWithoutBWBit", 3, 0x200008}),
                         [](const ::testing::TestParamInfo<FlagsCase>& info) { return info.param.name; });

TEST(DriverRecords, TextFormsNameTheTypeAndEveryFieldInOrder) {
  // 2097152 is 0x200000 printed in decimal, the flags chosen for film color 4.
  EXPECT_EQ(ScanRequest::ForFilm(4).ToString(),
            "ScanRequest { Resolution = 2, FilmColor = 4, ControlFlags = 2097152, Reserved = 0 }");
  // A byte buffer prints as its length, byte[16000], never as its contents.
  EXPECT_EQ((ScanLineEventArgs{std::vector<uint8_t>(16000), 17, 1}).ToString(),
            "ScanLineEventArgs { Data = byte[16000], StartLine = 17, LineCount = 1 }");
  EXPECT_EQ((FilmEventArgs{FilmEventType::FilmEnded, 0, 0, 9600, 10000, 534}).ToString(),
            "FilmEventArgs { EventType = FilmEnded, RawOp = 0, RawStatus = 0, Brightness = 9600, Threshold = 10000, "
            "PacketCount = 534 }");
  ComContext context;
  // Pointers print in upper-case hex after 0x, and a null pointer prints as 0x0.
  context.PLongOps = reinterpret_cast<void*>(0x1A2B);
  context.PSave = reinterpret_cast<void*>(0xFF00);
  context.AdviseCookie = 7;
  EXPECT_EQ(context.ToString(),
            "ComContext { PLongOps = 0x1A2B, PMain = 0x0, PScan = 0x0, PSave = 0xFF00, AdviseCookie = 7 }");
  // A value outside the named enumerators prints as its bare number.
  EXPECT_EQ(FilmEventTypeText(static_cast<FilmEventType>(9)), "9");
  EXPECT_EQ(ScanPixelFormatText(ScanPixelFormat::InterleavedRGBI_16), "InterleavedRGBI_16");
  EXPECT_EQ(ScanPixelFormatText(ScanPixelFormat::PlanarRGB_16), "PlanarRGB_16");
}

TEST(DriverRecords, EqualityAndHashFollowTheFieldsAndTheBufferBytes) {
  const ScanLineEventArgs a{{1, 2, 3, 4}, 5, 1};
  ScanLineEventArgs b{{1, 2, 3, 4}, 5, 1};  // another buffer with the same bytes
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ScanLineEventArgs>{}(a), std::hash<ScanLineEventArgs>{}(b));
  // Changing one byte breaks equality, so the comparison reads the buffer contents.
  b.Data[3] = 9;
  EXPECT_NE(a, b);

  // Two equal events collapse into one entry, so three inserts leave a set of size 2.
  std::unordered_set<FilmEventArgs> events;
  events.insert({FilmEventType::FilmDetected, 0, 0, 4000, 10000, 34});
  events.insert({FilmEventType::FilmDetected, 0, 0, 4000, 10000, 34});
  events.insert({FilmEventType::ScanComplete, 0, 0, 0, 0, 0});
  EXPECT_EQ(events.size(), 2u);

  EXPECT_EQ(ScanRequest::ForFilm(8), ScanRequest::ForFilm(8));
  EXPECT_NE(ScanRequest::ForFilm(8), ScanRequest::ForFilm(4));

  ComContext none;
  ComContext other;
  other.AdviseCookie = 1;
  EXPECT_EQ(none, ComContext{});
  EXPECT_NE(none, other);
}

}  // namespace
