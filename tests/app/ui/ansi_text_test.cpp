/*
 * Checks Win32::ToAnsi, which turns UTF-16 text, or UTF-8 text after converting it to UTF-16, into
 * bytes by keeping the low byte of each code unit and appending one NUL.
 */
#include "app/ui/ansi_text.h"

#include <gtest/gtest.h>

namespace {

std::vector<char> Bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ToAnsi, EmptyTextIsOneZeroByte) {
  EXPECT_EQ(Win32::ToAnsi(std::u16string_view()), Bytes({0}));
  EXPECT_EQ(Win32::ToAnsi(std::string_view()), Bytes({0}));
}

TEST(ToAnsi, KeepsLowByteOfEveryCodeUnit) {
  // U+00E9 fits a byte; U+2014 and the surrogate pair of U+1F600 keep only their low bytes.
  EXPECT_EQ(Win32::ToAnsi(u"A\u00e9\u2014\U0001F600"), Bytes({'A', 0xE9, 0x14, 0x3D, 0x00, 0}));
}

TEST(ToAnsi, Utf8GoesThroughUtf16) {
  EXPECT_EQ(Win32::ToAnsi("NORVALE DEVEREZ"), Bytes({'N', 'O', 'R', 'V', 'A', 'L', 'E', ' ', 'D', 'E', 'V', 'E',
                                                     'R', 'E', 'Z', 0}));
  // é is U+00E9 and the em dash U+2014, so they become 0xE9 and 0x14.
  EXPECT_EQ(Win32::ToAnsi("caf\xC3\xA9 \xE2\x80\x94"), Bytes({'c', 'a', 'f', 0xE9, ' ', 0x14, 0}));
}

TEST(ToAnsi, ResultIsOneLongerThanTheText) {
  const std::u16string text(300, u'x');
  // 300 units plus the NUL give 301 bytes.
  const std::vector<char> ansi = Win32::ToAnsi(text);
  ASSERT_EQ(ansi.size(), text.size() + 1);
  EXPECT_EQ(ansi.back(), '\0');
}

}  // namespace
