/*
 * Runs FoldToAscii and ReplaceNonAscii on the same UTF-8 inputs. Both work per UTF-16 code unit,
 * so a character outside the BMP yields two marks and each byte of a broken sequence yields one.
 * Folding spells the characters it knows in ASCII and writes '?' for the rest, while replacing
 * turns every non-ASCII unit into '?'.
 */
#include "imaging/fold_to_ascii.h"

#include <gtest/gtest.h>

namespace {

struct FoldCase {
  std::string name;
  std::string input;   // UTF-8
  std::string folded;  // FoldToAscii, without the closing NUL
  std::string replaced;  // ReplaceNonAscii, without the closing NUL
};

void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class AsciiFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(AsciiFolding, FoldsAndReplacesPerUtf16Unit) {
  const FoldCase& c = GetParam();
  // Both functions return the terminating NUL inside the std::string, so the expected text appends
  // one.
  EXPECT_EQ(FoldToAscii(c.input), c.folded + '\0');
  EXPECT_EQ(ReplaceNonAscii(c.input), c.replaced + '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiFolding,
    ::testing::Values(
        FoldCase{"PlainAsciiStays", "Pakon F135+ {\"a\":1}", "Pakon F135+ {\"a\":1}", "Pakon F135+ {\"a\":1}"},
        FoldCase{"CafeEnDashDegree", "Caf\xC3\xA9 \xE2\x80\x93 50\xC2\xB0", "Cafe - 50deg", "Caf? ? 50?"},
        FoldCase{"SharpSIsUnknown", "Stra\xC3\x9F" "e", "Stra?e", "Stra?e"},
        FoldCase{"Ligatures", "\xC5\x92uvre \xC3\x86sir \xC3\xBEorn", "OEuvre AEsir thorn", "?uvre ?sir ?orn"},
        FoldCase{"QuotesAndEllipsis", "\xE2\x80\x9Cso\xE2\x80\x9D \xE2\x80\x98n\xE2\x80\x99 \xE2\x80\xA6",
                 "\"so\" 'n' ...", "?so? ?n? ?"},
        FoldCase{"Signs", "\xC2\xA9\xC2\xAE \xC3\x97", "(c)(R) x", "?? ?"},
        FoldCase{"CzechAndCroatian", "\xC4\x8C\xC4\x87\xC4\x91\xC5\xA0\xC5\xBE", "CcdSz", "?????"},
        FoldCase{"LatinExtendedAIsUnknown", "\xC4\x80\xC4\x8E", "??", "??"},
        FoldCase{"OutsideTheBmpIsTwoUnits", "F\xF0\x9F\x93\xB7", "F??", "F??"},
        FoldCase{"BrokenUtf8IsOneUnitPerByte", "a\xE2\x80" "b\xFF", "a??b?", "a??b?"},
        FoldCase{"EmptyText", "", "", ""}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return info.param.name; });

}  // namespace
