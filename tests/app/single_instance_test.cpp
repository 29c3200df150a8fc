/*
 * Checks the single-instance message both ways: Payload writes a stamp as decimal digits ended by
 * one NUL, ParseStamp reads such bytes back and gives 0 for anything it does not accept, and Reply
 * decides from two stamps whether the running copy stays.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SingleInstance, PayloadIsDecimalDigitsAndOneNul) {
  const std::string payload = SingleInstance::Payload(1777665287);
  EXPECT_EQ(payload, std::string("1777665287\0", 11));
  EXPECT_EQ(SingleInstance::Payload(-5), std::string("-5\0", 3));
}

// One ParseStamp input; name serves both as the printed parameter and as the generated test name.
struct StampCase {
  const char* name;
  std::string bytes;
  int64_t expected;
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class ParseStampCases : public ::testing::TestWithParam<StampCase> {};

TEST_P(ParseStampCases, Parses) {
  const std::string& bytes = GetParam().bytes;
  EXPECT_EQ(SingleInstance::ParseStamp(bytes.data(), bytes.size()), GetParam().expected);
}

// Trailing NULs and surrounding blanks are accepted, but a NUL between digits, a second sign,
// trailing garbage or a value beyond the int64 range all give 0, the same result as empty input.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ParseStampCases,
    ::testing::Values(StampCase{"Plain", "1777665287", 1777665287},
                      StampCase{"TrailingNuls", std::string("42\0\0\0", 5), 42},
                      StampCase{"SurroundingSpace", " \t17 \r\n", 17}, StampCase{"PlusSign", "+9", 9},
                      StampCase{"Negative", "-12", -12}, StampCase{"Empty", "", 0},
                      StampCase{"Garbage", "abc", 0}, StampCase{"DigitsThenGarbage", "12x", 0},
                      StampCase{"DoubleSign", "+-1", 0}, StampCase{"OutOfRange", "99999999999999999999", 0},
                      StampCase{"NulInside", std::string("1\0" "2", 3), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstance, NullPayloadIsZero) { EXPECT_EQ(SingleInstance::ParseStamp(nullptr, 5), 0); }

TEST(SingleInstance, NewerOrEqualStays) {
  EXPECT_EQ(SingleInstance::Reply(100, 100), SingleInstance::kCurrentStays);
  EXPECT_EQ(SingleInstance::Reply(101, 100), SingleInstance::kCurrentStays);
  // Only a first stamp below the second answers kOlderClosing; equal stamps count as staying.
  EXPECT_EQ(SingleInstance::Reply(99, 100), SingleInstance::kOlderClosing);
  // An unparseable payload counts as 0, which no real build is older than.
  EXPECT_EQ(SingleInstance::Reply(1777665287, 0), SingleInstance::kCurrentStays);
}

}  // namespace
