/*
 * Checks the colour service's reply writer. SendText and SendJson each emit an HTTP/1.0 status
 * line, a content type, the byte length and Connection: close, then the body, in exactly two
 * writes to the stream. Text replies use the usual reason phrase for 200, 400, 404, 500 and 503
 * and Error for other codes. JSON replies use OK only for 200 and Error for every other status.
 */
#include "server/color_service.h"

#include <gtest/gtest.h>

#include "tests/server/memory_stream.h"

namespace {

struct ReplyCase {
  int Status;
  const char* TextReason;
  const char* JsonReason;
};

class ReplyWriterTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyWriterTest, WritesStatusLineAndHeadersInTwoWrites) {
  const ReplyCase& c = GetParam();
  MemoryStream text, json;
  ColorService::SendText(text, c.Status, "abc");
  ColorService::SendJson(json, c.Status, "{}");
  EXPECT_EQ(text.Output(), "HTTP/1.0 " + std::to_string(c.Status) + " " + c.TextReason +
                               "\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_EQ(json.Output(),
            "HTTP/1.0 " + std::to_string(c.Status) + " " + c.JsonReason +
                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(text.Writes(), 2);
  EXPECT_EQ(json.Writes(), 2);
}

// 403 and 409 get the fallback phrase Error, even in text replies.
INSTANTIATE_TEST_SUITE_P(Statuses, ReplyWriterTest,
                         ::testing::Values(ReplyCase{200, "OK", "OK"}, ReplyCase{400, "Bad Request", "Error"},
                                           ReplyCase{403, "Error", "Error"}, ReplyCase{404, "Not Found", "Error"},
                                           ReplyCase{409, "Error", "Error"},
                                           ReplyCase{500, "Internal Server Error", "Error"},
                                           ReplyCase{503, "Service Unavailable", "Error"}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           return "Status" + std::to_string(info.param.Status);
                         });

TEST(ReplyWriter, ContentLengthCountsUtf8Bytes) {
  MemoryStream stream;
  // The length counts bytes, not characters: 6 for "Ready ", 3 for the dash and 10 for the rest
  // make 19.
  ColorService::SendText(stream, 200, "Ready \xE2\x80\x94 7000x2000");  // the em dash is three bytes
  EXPECT_NE(stream.Output().find("Content-Length: 19\r\n"), std::string::npos);
  EXPECT_EQ(stream.Body(), "Ready \xE2\x80\x94 7000x2000");
}

TEST(ReplyWriter, EmptyBody) {
  MemoryStream stream;
  // An empty body still gets Content-Length: 0 and the closing blank line, with nothing after it.
  ColorService::SendJson(stream, 200, "");
  EXPECT_EQ(stream.Output(),
            "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
