// Reading the head of an HTTP/1.0 request from a stream: the request line and the header block, byte by byte as
// the client sent them, and splitting the request line into method, URL, path and query. Nothing is decoded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "server/byte_stream.h"

// Longest request line and header block accepted: the bytes kept plus the carriage returns that end no line.
// Reading stops there: a client cannot make the server hold or read more than this for one request.
inline constexpr size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr size_t kMaxHeaderBlockBytes = 64 * 1024;

struct RequestHead {
  enum class Status {
    Complete,
    RequestLineTooLong,
    HeaderBlockTooLong,
  };
  Status State = Status::Complete;
  // Bytes up to the first line feed, carriage returns dropped; each byte stands for the character of that code.
  std::string RequestLine;
  // The header lines, carriage returns dropped and line feeds kept, up to and including the empty line.
  std::string HeaderBlock;
  // Bytes that arrived after the header block in the same read: the start of a body, if the request has one.
  std::string Rest;
};

// Reads until the empty line that ends the header block, or the end of the stream. A request line followed
// directly by the empty line is complete at once. Throws StreamError when a read fails or times out.
RequestHead ReadRequestHead(IByteStream& stream);

struct HttpRequest {
  std::string Method;  // first blank-separated word of the request line
  std::string Url;     // second word
  std::string Path;    // the URL up to the first "?"
  std::string Query;   // the text after the first "?", empty without one
};

// Splits at every single blank (empty words between adjacent blanks count); none with fewer than two words.
std::optional<HttpRequest> ParseRequestLine(const std::string& requestLine);
