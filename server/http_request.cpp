#include "server/http_request.h"

#include <vector>

namespace {

// Serves the byte-at-a-time reading from a block read, so that a request costs a few system calls rather than one
// per byte. Bytes read past the header block are handed back with the head: they begin the request's body.
class ByteSource {
 public:
  explicit ByteSource(IByteStream& stream) : stream_(stream) {}

  // The next byte, or -1 at the end of the stream.
  int Next() {
    if (position_ == filled_) {
      filled_ = stream_.Read(buffer_, sizeof buffer_);
      position_ = 0;
      if (filled_ == 0) return -1;
    }
    return static_cast<unsigned char>(buffer_[position_++]);
  }
  std::string Remaining() const { return std::string(buffer_ + position_, filled_ - position_); }

 private:
  IByteStream& stream_;
  char buffer_[4096];
  size_t position_ = 0;
  size_t filled_ = 0;
};

}  // namespace

RequestHead ReadRequestHead(IByteStream& stream) {
  RequestHead head;
  ByteSource source(stream);
  // Carriage returns are dropped, but each one that does not end a line counts against the bounds, so that a client
  // cannot make the server read without end by sending nothing else.
  size_t pendingReturns = 0;  // carriage returns since the last other byte
  size_t strayReturns = 0;    // carriage returns that ended no line, in the part being read
  const auto tooLong = [&](size_t kept, size_t limit) {
    return kept + strayReturns + (pendingReturns > 0 ? pendingReturns - 1 : 0) > limit;
  };
  const auto settleReturns = [&](int c) {
    if (c == '\n' && pendingReturns > 0) --pendingReturns;
    strayReturns += pendingReturns;
    pendingReturns = 0;
  };
  int c;
  while ((c = source.Next()) >= 0) {
    if (c == '\r') {
      ++pendingReturns;
      if (tooLong(head.RequestLine.size(), kMaxRequestLineBytes)) {
        head.State = RequestHead::Status::RequestLineTooLong;
        return head;
      }
      continue;
    }
    settleReturns(c);
    if (c == '\n') break;
    if (tooLong(head.RequestLine.size() + 1, kMaxRequestLineBytes)) {
      head.State = RequestHead::Status::RequestLineTooLong;
      return head;
    }
    head.RequestLine.push_back(static_cast<char>(c));
  }
  if (c < 0) return head;

  std::string& block = head.HeaderBlock;
  strayReturns = 0;
  pendingReturns = 0;
  while ((c = source.Next()) >= 0) {
    if (c == '\r') {
      ++pendingReturns;
      if (tooLong(block.size(), kMaxHeaderBlockBytes)) {
        head.State = RequestHead::Status::HeaderBlockTooLong;
        return head;
      }
      continue;
    }
    settleReturns(c);
    if (tooLong(block.size() + 1, kMaxHeaderBlockBytes)) {
      head.State = RequestHead::Status::HeaderBlockTooLong;
      return head;
    }
    block.push_back(static_cast<char>(c));
    // The line feed ending the request line counts as the one before the first header line, so "GET / HTTP/1.0"
    // followed at once by the empty line is complete without the client closing its side.
    if (block == "\n") break;
    const size_t n = block.size();
    if (n >= 2 && block[n - 1] == '\n' && block[n - 2] == '\n') break;
  }
  head.Rest = source.Remaining();
  return head;
}

std::optional<HttpRequest> ParseRequestLine(const std::string& requestLine) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t blank = requestLine.find(' ', start);
    words.push_back(requestLine.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos || words.size() == 2) break;
    start = blank + 1;
  }
  if (words.size() < 2) return std::nullopt;
  HttpRequest request;
  request.Method = words[0];
  request.Url = words[1];
  const size_t question = request.Url.find('?');
  request.Path = request.Url.substr(0, question);
  if (question != std::string::npos) request.Query = request.Url.substr(question + 1);
  return request;
}
