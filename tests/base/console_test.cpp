/*
 * Checks that Console keeps lines from several threads apart when its output is a TimestampWriter
 * feeding both a collecting writer and an in-memory log file. SetOut returns the previous writer,
 * so the test can put it back afterwards. Each line must arrive whole, exactly once and in its own
 * thread's order, and the file must hold one CRLF per line.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/timestamp_writer.h"

namespace {

// Not thread-safe on purpose: Console's lock is what keeps concurrent writers apart.
class CollectingWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view text) override { lines.emplace_back(text); }
  void Write(std::string_view) override {}
  void Flush() override {}
  std::vector<std::string> lines;
};

class StringLogFile final : public LogFile {
 public:
  explicit StringLogFile(std::string* out) : out_(out) {}
  // Always reports success, so the test sees every byte the TimestampWriter sends to the file.
  bool Append(std::string_view bytes) override {
    out_->append(bytes);
    return true;
  }

 private:
  std::string* out_;
};

TEST(Console, ConcurrentWritersThroughATimestampWriterNeverInterleave) {
  auto console = std::make_shared<CollectingWriter>();
  std::string file;
  auto previous = Console::SetOut(std::make_shared<TimestampWriter>(console, std::make_unique<StringLogFile>(&file)));

  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Console::WriteLine("[T" + std::to_string(t) + "] line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  Console::Flush();
  Console::SetOut(previous);

  // Every line arrives whole, once, and in its thread's order.
  std::map<int, int> next;
  ASSERT_EQ(console->lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : console->lines) {
    // The TimestampWriter puts a prefix before the text, so the tag is found by searching for "
    // [T" rather than at the start of the line.
    const size_t tag = line.find(" [T");
    ASSERT_NE(tag, std::string::npos) << line;
    // Thread ids run from 0 to 3, so a single character holds the whole id.
    const int thread = line[tag + 3] - '0';
    EXPECT_EQ(line.substr(tag + 1), "[T" + std::to_string(thread) + "] line " + std::to_string(next[thread]++));
  }
  size_t crlf = 0;
  // Counts CRLF pairs in the file; one per collected line shows each line reached the file with
  // its own terminator.
  for (size_t pos = 0; (pos = file.find("\r\n", pos)) != std::string::npos; pos += 2) ++crlf;
  EXPECT_EQ(crlf, console->lines.size());
}

}  // namespace
