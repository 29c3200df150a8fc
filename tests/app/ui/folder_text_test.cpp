/*
 * Checks the FolderText helpers on UTF-16 text: the stored form of a folder ends in exactly one
 * backslash, the shown form has none at the end, and trimming removes ASCII, no-break and wide
 * spaces at both ends.
 */
#include "app/ui/folder_text.h"

#include <gtest/gtest.h>

namespace {

using namespace FolderText;

TEST(FolderText, StoredWithExactlyOneTrailingBackslash) {
  EXPECT_EQ(WithTrailingBackslash(u"D:\\scans"), u"D:\\scans\\");
  EXPECT_EQ(WithTrailingBackslash(u"D:\\scans\\"), u"D:\\scans\\");
  EXPECT_EQ(WithTrailingBackslash(u"X:\\"), u"X:\\");
  // Even empty text gets one.
  EXPECT_EQ(WithTrailingBackslash(u""), u"\\");
}

TEST(FolderText, ShownAndOpenedWithout) {
  EXPECT_EQ(WithoutTrailingBackslashes(u"C:\\output\\"), u"C:\\output");
  EXPECT_EQ(WithoutTrailingBackslashes(u"C:\\output\\\\"), u"C:\\output");
  EXPECT_EQ(WithoutTrailingBackslashes(u"C:\\output"), u"C:\\output");
  EXPECT_EQ(WithoutTrailingBackslashes(u"\\\\"), u"");
}

TEST(FolderText, TrimsWhiteSpaceOfAnyKind) {
  EXPECT_EQ(Trimmed(u"  D:\\scans \t"), u"D:\\scans");
  EXPECT_EQ(Trimmed(u"\u00A0\u3000D:\\Fotos \u00E9t\u00E9\u2003"), u"D:\\Fotos \u00E9t\u00E9");
  EXPECT_EQ(Trimmed(u"   "), u"");
}

}  // namespace
