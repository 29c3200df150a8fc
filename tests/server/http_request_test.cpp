/*
 * Tests the HTTP head reader and the request-line parser on memory streams. ReadRequestHead is fed
 * the same bytes in pieces of 1, 3 and 4096 and must return the same line and header block each
 * time. Carriage returns are removed and lines end in bare line feeds; reading stops at the blank
 * line, at end of stream or at the size bounds. ParseRequestLine splits a line at single blanks
 * into method, URL, path and query, decoding nothing.
 */
#include "server/http_request.h"

#include <gtest/gtest.h>

#include "tests/server/memory_stream.h"

namespace {

struct HeadCase {
  const char* Name;
  std::string Bytes;
  bool Silent;  // the client keeps its side open after these bytes
  std::string RequestLine;
  std::string HeaderBlock;
  // Counted with one-byte reads, where the reader cannot take more than it needs; for WithHeaders
  // 20 + 9 + 13 + 2 = 44 bytes, leaving BODY unread.
  size_t Consumed;  // bytes read before the head was complete
};

std::ostream& operator<<(std::ostream& out, const HeadCase& c) { return out << c.Name; }

class ReadRequestHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ReadRequestHeadTest, ReadsLineAndBlockAsSent) {
  const HeadCase& c = GetParam();
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
    MemoryStream stream(c.Bytes);
    stream.ReadPieces(piece);
    // A silent stream throws on a read past its bytes, so in these cases the reader must stop at
    // the blank line without asking for more.
    if (c.Silent) stream.StaySilent();
    const RequestHead head = ReadRequestHead(stream);
    EXPECT_EQ(head.State, RequestHead::Status::Complete);
    EXPECT_EQ(head.RequestLine, c.RequestLine) << "pieces of " << piece;
    EXPECT_EQ(head.HeaderBlock, c.HeaderBlock) << "pieces of " << piece;
    // Larger pieces may pull bytes past the head into the count, so the exact count is checked
    // only for single-byte reads.
    if (piece == 1) {
      EXPECT_EQ(stream.BytesConsumed(), c.Consumed);
    }
  }
}

// End of stream inside the line or the block still gives Complete with what arrived, and an empty
// stream gives an empty line and block.
INSTANTIATE_TEST_SUITE_P(
    Heads, ReadRequestHeadTest,
    ::testing::Values(
        HeadCase{"WithHeaders", "GET /info HTTP/1.0\r\nHost: x\r\nAccept: */*\r\n\r\nBODY", true, "GET /info HTTP/1.0",
                 "Host: x\nAccept: */*\n\n", 44},
        // The request line followed at once by the empty line needs no closing of the client's side.
        HeadCase{"NoHeaders", "GET /info HTTP/1.0\r\n\r\n", true, "GET /info HTTP/1.0", "\n", 22},
        HeadCase{"BareLineFeeds", "GET /a HTTP/1.0\nX: 1\n\n", true, "GET /a HTTP/1.0", "X: 1\n\n", 22},
        HeadCase{"CarriageReturnsAnywhereDropped", "GE\rT /a\r\nX:\r 1\r\n\r\n", true, "GET /a", "X: 1\n\n", 18},
        HeadCase{"EndOfStreamInLine", "GET /info", false, "GET /info", "", 9},
        HeadCase{"EndOfStreamInBlock", "GET /info HTTP/1.0\r\nHost: x\r\n", false, "GET /info HTTP/1.0", "Host: x\n",
                 29},
        HeadCase{"HighBytesKept", "GET /\xE9\xFF HTTP/1.0\r\n\r\n", true, "GET /\xE9\xFF HTTP/1.0", "\n", 20},
        HeadCase{"EmptyStream", "", false, "", "", 0}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.Name); });

// A head cut off by a silent client ends in StreamError, not in a partial result.
TEST(ReadRequestHead, SilentClientTimesOut) {
  MemoryStream stream("GET /info HTTP/1.0\r\nHost: x\r\n");
  stream.StaySilent();
  EXPECT_THROW(ReadRequestHead(stream), StreamError);
}

TEST(ReadRequestHead, StopsAtTheBounds) {
  {
    // A request line of exactly the bound is accepted. One byte more, with the client silent,
    // gives RequestLineTooLong holding the first bound bytes instead of waiting.
    MemoryStream stream(std::string(kMaxRequestLineBytes, 'A') + "\r\n\r\n");
    EXPECT_EQ(ReadRequestHead(stream).State, RequestHead::Status::Complete);
  }
  {
    MemoryStream stream(std::string(kMaxRequestLineBytes + 1, 'A'));
    stream.StaySilent();
    const RequestHead head = ReadRequestHead(stream);
    EXPECT_EQ(head.State, RequestHead::Status::RequestLineTooLong);
    EXPECT_EQ(head.RequestLine.size(), kMaxRequestLineBytes);
  }
  {
    // A carriage return that ends no line is dropped but counted: a stream of them cannot keep the server reading.
    MemoryStream stream(std::string(2 * kMaxRequestLineBytes, '\r') + "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadRequestHead(stream).State, RequestHead::Status::RequestLineTooLong);
    EXPECT_LE(stream.BytesConsumed(), kMaxRequestLineBytes + 4096 + 2);
  }
  {
    MemoryStream stream("GET / HTTP/1.0\r\nX: 1" + std::string(kMaxHeaderBlockBytes + 10, '\r'));
    stream.StaySilent();
    EXPECT_EQ(ReadRequestHead(stream).State, RequestHead::Status::HeaderBlockTooLong);
  }
  {
    // The carriage return of each line end is free: header lines of the whole bound, sent with CR LF, still fit.
    std::string block;
    // Each line keeps 10 bytes once its carriage return is dropped. Starting the count at 1
    // reserves the byte of the closing blank line, so the whole block stays within the bound.
    for (size_t kept = 1; kept + 10 <= kMaxHeaderBlockBytes; kept += 10) block += "X: 123456\r\n";
    MemoryStream stream("GET / HTTP/1.0\r\n" + block + "\r\n");
    const RequestHead head = ReadRequestHead(stream);
    EXPECT_EQ(head.State, RequestHead::Status::Complete);
    EXPECT_EQ(head.RequestLine, "GET / HTTP/1.0");
  }
  {
    // A header block with no line end stops at the bound, cut to exactly that many bytes.
    MemoryStream stream("GET / HTTP/1.0\r\n" + std::string(kMaxHeaderBlockBytes + 10, 'h'));
    stream.StaySilent();
    const RequestHead head = ReadRequestHead(stream);
    EXPECT_EQ(head.State, RequestHead::Status::HeaderBlockTooLong);
    EXPECT_EQ(head.HeaderBlock.size(), kMaxHeaderBlockBytes);
  }
}

struct LineCase {
  const char* Name;
  const char* Line;
  bool Valid;
  const char* Method;
  const char* Url;
  const char* Path;
  const char* Query;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.Name; }

class ParseRequestLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseRequestLineTest, Splits) {
  const LineCase& c = GetParam();
  const auto request = ParseRequestLine(c.Line);
  ASSERT_EQ(request.has_value(), c.Valid);
  if (!c.Valid) return;
  EXPECT_EQ(request->Method, c.Method);
  EXPECT_EQ(request->Url, c.Url);
  EXPECT_EQ(request->Path, c.Path);
  EXPECT_EQ(request->Query, c.Query);
}

// One blank separates the parts, so a doubled or trailing blank leaves an empty URL, and a tab
// separates nothing. The version is optional. The query starts after the first question mark and
// keeps any later ones, and percent signs and pluses stay as sent.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseRequestLineTest,
    ::testing::Values(
        LineCase{"Plain", "GET /info HTTP/1.0", true, "GET", "/info", "/info", ""},
        LineCase{"Query", "GET /info?x=1 HTTP/1.1", true, "GET", "/info?x=1", "/info", "x=1"},
        LineCase{"SecondQuestionMarkStaysInQuery", "GET /t?a=1?b=2", true, "GET", "/t?a=1?b=2", "/t", "a=1?b=2"},
        LineCase{"EmptyQuery", "POST /strip?", true, "POST", "/strip?", "/strip", ""},
        LineCase{"NoVersion", "HEAD /tile", true, "HEAD", "/tile", "/tile", ""},
        LineCase{"TwoBlanksGiveAnEmptyUrl", "GET  /info", true, "GET", "", "", ""},
        LineCase{"TrailingBlankGivesAnEmptyUrl", "GET ", true, "GET", "", "", ""},
        LineCase{"NothingDecoded", "GET /a%20b?x=%41+1", true, "GET", "/a%20b?x=%41+1", "/a%20b", "x=%41+1"},
        LineCase{"TabIsNoBlank", "GET\t/info", false, "", "", "", ""},
        LineCase{"OneWord", "GET", false, "", "", "", ""}, LineCase{"Empty", "", false, "", "", "", ""}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.Name); });

}  // namespace
