/*
 * These tests check the query-string reader and the number parsers the server's routes rely on.
 * QueryParams looks up keys exactly, case included, and the last well-formed pair for a key wins.
 * A present value that fails to parse gives 0, while an absent key gives the default.
 * ParseInvariantDouble's table fixes which decimal forms are accepted. ScanServer::ParseIntOrHex
 * reads decimal or 32-bit hex, throws std::invalid_argument for broken hex, and escapes control
 * bytes in its message.
 */
#include "server/query_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

struct IntCase {
  const char* Query;
  int32_t Expected;  // "left", default 77
};

class QueryInt32Test : public ::testing::TestWithParam<IntCase> {};

TEST_P(QueryInt32Test, ReadsLeft) {
  EXPECT_EQ(QueryParams(GetParam().Query).Int32("left", 77), GetParam().Expected) << GetParam().Query;
}

// A pair without '=' or with a second '=' is ignored, so an earlier value or the default stays
// ("left=5&left=1=2" gives 5). Values are not percent-decoded. Surrounding whitespace is allowed,
// but an inner space, an empty value, hex, a fraction or anything beyond int32 gives 0. Empty
// pairs and an empty key are skipped.
INSTANTIATE_TEST_SUITE_P(Rules, QueryInt32Test,
                         ::testing::Values(IntCase{"", 77}, IntCase{"left=5", 5}, IntCase{"left=5&left=7", 7},
                                           IntCase{"left=abc", 0}, IntCase{"left", 77}, IntCase{"left=1=2", 77},
                                           IntCase{"left=5&left", 5}, IntCase{"left=5&left=1=2", 5},
                                           IntCase{"Left=5", 77}, IntCase{"x=1&left=-12&y=2", -12},
                                           IntCase{"left=+12", 12}, IntCase{"left=%2012", 0},
                                           IntCase{"left= \t12 ", 12}, IntCase{"left=1 2", 0}, IntCase{"left=", 0},
                                           IntCase{"left=-", 0}, IntCase{"left=2147483647", 2147483647},
                                           IntCase{"left=-2147483648", std::numeric_limits<int32_t>::min()},
                                           IntCase{"left=2147483648", 0}, IntCase{"left=99999999999", 0},
                                           IntCase{"left=0x10", 0}, IntCase{"left=1.5", 0}, IntCase{"&&left=3&&", 3},
                                           IntCase{"=3&left=4", 4}));

// Int64 follows the same rules with a 64-bit range, so one past the maximum gives 0, not the
// default. Text returns an empty value when the key is present and the default only when it is
// absent.
TEST(QueryParams, Int64AndText) {
  const QueryParams q("offset=-4&big=9223372036854775807&over=9223372036854775808&correct=DENSITY&e=");
  EXPECT_EQ(q.Int64("offset", 0), -4);
  EXPECT_EQ(q.Int64("big", 0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(q.Int64("over", 5), 0);
  EXPECT_EQ(q.Int64("missing", 5), 5);
  EXPECT_EQ(q.Text("correct", ""), "DENSITY");
  EXPECT_EQ(q.Text("e", "x"), "");
  EXPECT_EQ(q.Text("none", "dflt"), "dflt");
}

struct DoubleCase {
  const char* Text;
  bool Parses;
  double Value;
};

class InvariantDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(InvariantDoubleTest, Parses) {
  const auto value = ParseInvariantDouble(GetParam().Text);
  ASSERT_EQ(value.has_value(), GetParam().Parses) << GetParam().Text;
  if (value) {
    EXPECT_EQ(*value, GetParam().Value) << GetParam().Text;
  }
}

// Only '.' is a decimal point, so "2,2" fails. A leading or trailing dot and surrounding spaces
// are allowed. inf, nan and hex floats are refused, an exponent needs digits, and 1e999 overflows
// and is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, InvariantDoubleTest,
    ::testing::Values(DoubleCase{"2.2", true, 2.2}, DoubleCase{" 2.2 ", true, 2.2}, DoubleCase{"-0.5", true, -0.5},
                      DoubleCase{"+3", true, 3}, DoubleCase{".5", true, 0.5}, DoubleCase{"5.", true, 5},
                      DoubleCase{"1e1", true, 10}, DoubleCase{"2.5E-1", true, 0.25}, DoubleCase{"abc", false, 0},
                      DoubleCase{"2,2", false, 0}, DoubleCase{"inf", false, 0}, DoubleCase{"nan", false, 0},
                      DoubleCase{"0x1p3", false, 0}, DoubleCase{"1e", false, 0}, DoubleCase{".", false, 0},
                      DoubleCase{"", false, 0}, DoubleCase{"1e999", false, 0}, DoubleCase{"--1", false, 0}));

// As with the integer reads, an unparsable value gives 0 and the last occurrence wins.
TEST(QueryParams, GammaThatDoesNotParseIsZero) {
  EXPECT_EQ(QueryParams("gamma=abc").Double("gamma", 0.0), 0.0);
  EXPECT_EQ(QueryParams("gamma=2.2&gamma=0.45").Double("gamma", 0.0), 0.45);
}

struct HexCase {
  const char* Text;
  int32_t Expected;
};

class ParseIntOrHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseIntOrHexTest, Parses) { EXPECT_EQ(ScanServer::ParseIntOrHex(GetParam().Text), GetParam().Expected); }

// Hex is read as a 32-bit pattern: 0xFFFFFFFF is -1 and 0x80000000 is the int32 minimum. Leading
// zeros do not count against the eight-digit limit, so 0x00000000C80 is 3200. "0XcB0" is 12·256 +
// 11·16 = 3248. Text without a 0x prefix, such as "0y12", is read as decimal and gives 0.
INSTANTIATE_TEST_SUITE_P(Values, ParseIntOrHexTest,
                         ::testing::Values(HexCase{"0x1F", 31}, HexCase{"0XcB0", 3248}, HexCase{" 12 ", 12},
                                           HexCase{"abc", 0}, HexCase{"x10", 0}, HexCase{"0xFFFFFFFF", -1},
                                           HexCase{"0x80000000", std::numeric_limits<int32_t>::min()},
                                           HexCase{"0x00000000C80", 3200}, HexCase{"0x 1f ", 31}, HexCase{"3200", 3200},
                                           HexCase{"-5", -5}, HexCase{"0", 0}, HexCase{"0y12", 0}));

class ParseIntOrHexFailureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseIntOrHexFailureTest, EndsTheRequest) {
  EXPECT_THROW(ScanServer::ParseIntOrHex(GetParam()), std::invalid_argument) << GetParam();
}

// These throw: a prefix without digits, a bad digit, a sign after the prefix, more than eight
// significant digits, or an inner space.
INSTANTIATE_TEST_SUITE_P(BadHex, ParseIntOrHexFailureTest,
                         ::testing::Values("0x", "0X", "0x ", "0xG1", "0x1G", "0x-1", "0x123456789", "0x1 2"));

// The failure's text reaches the log: the client's bytes in it are escaped as the request line's are.
struct HexMessageCase {
  const char* Value;
  const char* Message;
};

// gtest prints each failing case by its expected message instead of a byte dump.
std::ostream& operator<<(std::ostream& out, const HexMessageCase& c) { return out << c.Message; }

class ParseIntOrHexMessageTest : public ::testing::TestWithParam<HexMessageCase> {};

TEST_P(ParseIntOrHexMessageTest, ShowsTheValuePrintable) {
  try {
    ScanServer::ParseIntOrHex(GetParam().Value);
    ADD_FAILURE() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().Message);
  }
}

// ESC, CR, LF, tab and 0x7F become \xNN, so the client cannot start a forged log line or send
// terminal codes. An ordinary space is kept, and byte E9 becomes C3 A9, as in the route replies. A
// value that is too large gets its own message.
INSTANTIATE_TEST_SUITE_P(
    BadHex, ParseIntOrHexMessageTest,
    ::testing::Values(HexMessageCase{"0xZZ", "Bad hexadecimal value: 0xZZ"},
                      HexMessageCase{"0x\x1B[2J", "Bad hexadecimal value: 0x\\x1B[2J"},
                      HexMessageCase{"0x1\r\n[SERV] forged", "Bad hexadecimal value: 0x1\\x0D\\x0A[SERV] forged"},
                      HexMessageCase{"0x \t", "Bad hexadecimal value: 0x \\x09"},
                      HexMessageCase{"0x123456789\n\x7F\xE9",
                                     "Hexadecimal value too large: 0x123456789\\x0A\\x7F\xC3\xA9"}));

// ControlWord gives the default only when the key is absent. 0xCB0 is 3248, an unparsable decimal
// is 0, and bad hex throws, which ends the request.
TEST(QueryParams, ControlWordDefaultsAndThrows) {
  EXPECT_EQ(QueryParams("").ControlWord("ctrl", 3200), 3200);
  EXPECT_EQ(QueryParams("ctrl=0xCB0").ControlWord("ctrl", 3200), 3248);
  EXPECT_EQ(QueryParams("ctrl=zz").ControlWord("ctrl", 3200), 0);
  EXPECT_THROW(QueryParams("ctrl=0xZZ").ControlWord("ctrl", 3200), std::invalid_argument);
}

}  // namespace
