/*
 * Checks the JSON string escaping and the hex and bool text forms against fixed inputs and
 * outputs.
 */
#include <gtest/gtest.h>

#include "base/hex_text.h"
#include "base/json_text.h"

namespace {

TEST(JsonText, EscapesQuotesBackslashesAndEveryControlCharacter) {
  EXPECT_EQ(EscapeJsonText("C:\\output\\\"x\""), "C:\\\\output\\\\\\\"x\\\"");
  EXPECT_EQ(EscapeJsonText("a\nb\rc\td"), "a\\nb\\rc\\td");
  // The explicit length keeps the embedded NUL; a plain C string would end before it.
  EXPECT_EQ(EscapeJsonText(std::string("\x01\x1f\x00", 3)), "\\u0001\\u001F\\u0000");
  EXPECT_EQ(EscapeJsonText("caf\xc3\xa9 \x7f"), "caf\xc3\xa9 \x7f");  // UTF-8 and DEL pass unchanged
  EXPECT_EQ(EscapeJsonText(""), "");
}

TEST(HexText, Forms) {
  EXPECT_EQ(HexCode(0x80004005u), "0x80004005");
  // HexCode always pads to eight digits, while HexValue below uses only as many as the value
  // needs.
  EXPECT_EQ(HexCode(1), "0x00000001");
  EXPECT_EQ(HexValue(0), "0x0");
  EXPECT_EQ(HexValue(0xABCDEF0123ull), "0xABCDEF0123");
  EXPECT_STREQ(BoolText(true), "True");
  EXPECT_STREQ(BoolText(false), "False");
}

}  // namespace
