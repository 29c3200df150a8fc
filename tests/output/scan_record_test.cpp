/*
 * Tests ScanRecord's JSON form: lines joined by CRLF, fields left out while they hold default,
 * zero or false values, and a byte-exact golden comparison. They also cover the round trip through
 * Parse, image metadata built from the JSON, orientation names, and a table of parse inputs that
 * must be accepted or must throw runtime_error. ParseIsoNumber gets its own table: it turns text
 * into an int32 or falls back to 0.
 */
#include "output/scan_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/output/save_test_support.h"

namespace {

// The notes field carries a quote, a tab, a backslash, a newline, a control byte and a multi-byte
// UTF-8 sequence so the golden file pins down escaping. shotAt is negative to cover signed output.
ScanRecord FullRecord() {
  ScanRecord record;
  record.type = "fullroll";
  record.roll = "2026-05-01-195447";
  record.frame = 3;
  record.frameCount = 36;
  record.film = "Portra \"400\"";
  record.iso = 400;
  record.shotAt = -2;
  record.date = "2026:05:01 19:54:47";
  record.tailFirst = true;
  record.emulsionDown = true;
  record.orient = "rotate-90";
  record.hash = "0a1b2c3d";
  record.notes = "tab\there\\back\nline\x01 caf\xC3\xA9";
  return record;
}

TEST(ScanRecord, DefaultsAreFourLinesWithoutTrailingBreak) {
  // A default record writes only scanner and software. The last line has no trailing break.
  EXPECT_EQ(ScanRecord().ToJson(), "{\r\n\"scanner\": \"Pakon F135+\",\r\n\"software\": \"NORVALE-DEVEREZ\"\r\n}");
}

TEST(ScanRecord, EveryFieldInDeclarationOrderMatchesTheGoldenFile) {
  const std::string golden = SaveTest::GoldenFile("scan_record_full.json");
  // A missing or unreadable golden file comes back empty. The assertion stops the test there with
  // a clear message.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(FullRecord().ToJson(), golden);
}

TEST(ScanRecord, ZeroNumbersAndFalseFlagsAreLeftOut) {
  ScanRecord record;
  // A negative iso is non-zero, so it is written. Searching for "frame" also proves that
  // frameCount is absent.
  record.iso = -5;
  const std::string json = record.ToJson();
  EXPECT_NE(json.find("\"iso\": -5"), std::string::npos);
  EXPECT_EQ(json.find("frame"), std::string::npos);
  EXPECT_EQ(json.find("tailFirst"), std::string::npos);
}

TEST(ScanRecord, WhatItWritesParsesBackFieldForField) {
  // Parse must restore every field, including the escaped notes, and the default record must
  // survive the round trip too.
  EXPECT_EQ(ScanRecord::Parse(FullRecord().ToJson()), FullRecord());
  EXPECT_EQ(ScanRecord::Parse(ScanRecord().ToJson()), ScanRecord());
}

TEST(ScanRecord, MetadataTakesTheTextAtTheMomentItIsMade) {
  ScanRecord record = FullRecord();
  record.scanner = "F135 Plus";
  const ImageMetadata metadata = record.ToImageMetadata();
  // The description is ToJson at call time, so the changed scanner appears both in that text and
  // in its own field.
  EXPECT_EQ(metadata, (ImageMetadata{record.ToJson(), "Kodak", "F135 Plus", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"}));
}

TEST(ScanRecord, OrientNames) {
  EXPECT_EQ(ScanRecord::OrientName(0), "no-rotate");
  EXPECT_EQ(ScanRecord::OrientName(1), "rotate-90");
  EXPECT_EQ(ScanRecord::OrientName(2), "rotate-180");
  EXPECT_EQ(ScanRecord::OrientName(3), "rotate-270");
  // Indexes outside 0..3 give an empty name rather than throwing.
  EXPECT_EQ(ScanRecord::OrientName(4), "");
  EXPECT_EQ(ScanRecord::OrientName(-1), "");
}

struct ParseCase {
  std::string name;
  std::string json;
  bool ok;
  std::function<void(ScanRecord&)> expect;  // applied to a default record: what the parse must give
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ScanRecordParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ScanRecordParse, Reads) {
  const ParseCase& c = GetParam();
  if (!c.ok) {
    EXPECT_THROW(ScanRecord::Parse(c.json), std::runtime_error);
    return;
  }
  ScanRecord expected;
  // A null expect means the parse must give an untouched default record.
  if (c.expect) c.expect(expected);
  EXPECT_EQ(ScanRecord::Parse(c.json), expected);
}

// The accepted cases show that null means default, key case matters, and unknown keys with nested
// values are skipped. Numbers must be plain integers within int32, so 1.0 and 4e2 are rejected.
// Wrong types, trailing commas and 100000 nested brackets must throw rather than crash.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRecordParse,
    testing::Values(
        ParseCase{"EmptyObject", "{}", true, nullptr},
        ParseCase{"NullScannerIsTheDefault", R"({"scanner": null, "software": null})", true, nullptr},
        ParseCase{"EmptyScannerStaysEmpty", R"({"scanner": ""})", true, [](ScanRecord& r) { r.scanner = ""; }},
        ParseCase{"OtherKeysIgnoredKeysCaseSensitive", R"({"Frame": 7, "extra": [1, {"a": 2}], "frame": 2})", true,
                  [](ScanRecord& r) { r.frame = 2; }},
        ParseCase{"IntegerLimits", R"({"iso": -2147483648, "shotAt": 2147483647})", true,
                  [](ScanRecord& r) {
                    // Both int32 limits must be read exactly.
                    r.iso = INT32_MIN;
                    r.shotAt = INT32_MAX;
                  }},
        ParseCase{"Flags", R"({"tailFirst": true, "emulsionDown": false})", true,
                  [](ScanRecord& r) { r.tailFirst = true; }},
        ParseCase{"FractionalFrame", R"({"frame": 1.5})", false, nullptr},
        ParseCase{"WholeNumberWrittenAsFraction", R"({"frame": 1.0})", false, nullptr},
        ParseCase{"Exponent", R"({"iso": 4e2})", false, nullptr},
        ParseCase{"OutOfRange", R"({"iso": 2147483648})", false, nullptr},
        ParseCase{"FrameAsString", R"({"frame": "1"})", false, nullptr},
        ParseCase{"TailFirstAsString", R"({"tailFirst": "true"})", false, nullptr},
        ParseCase{"StringFieldAsNumber", R"({"roll": 5})", false, nullptr},
        ParseCase{"TopLevelArray", "[]", false, nullptr},
        ParseCase{"TrailingComma", R"({"frame": 1,})", false, nullptr},
        ParseCase{"NotJson", "{tail-first", false, nullptr},
        ParseCase{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'), false, nullptr}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct IsoCase {
  std::string name;
  std::string text;
  int32_t value;
};

void PrintTo(const IsoCase& c, std::ostream* os) { *os << c.name; }

class IsoNumber : public testing::TestWithParam<IsoCase> {};

TEST_P(IsoNumber, Parses) { EXPECT_EQ(ParseIsoNumber(GetParam().text), GetParam().value); }

// After surrounding whitespace is trimmed, only an optionally signed run of digits within int32 is
// read. Anything else gives 0, including "-", "4 00" and 2147483648, while -2147483648 still
// parses.
INSTANTIATE_TEST_SUITE_P(Cases, IsoNumber,
                         testing::Values(IsoCase{"Digits", "400", 400}, IsoCase{"Spaces", " \t400 \r\n", 400},
                                         IsoCase{"Plus", "+200", 200}, IsoCase{"Minus", "-50", -50},
                                         IsoCase{"Empty", "", 0}, IsoCase{"SignAlone", "-", 0},
                                         IsoCase{"Letters", "400asa", 0}, IsoCase{"InnerSpace", "4 00", 0},
                                         IsoCase{"Decimal", "400.0", 0}, IsoCase{"TooLarge", "2147483648", 0},
                                         IsoCase{"Smallest", "-2147483648", INT32_MIN}),
                         [](const testing::TestParamInfo<IsoCase>& info) { return info.param.name; });

}  // namespace
