// The committed corpus of bad requests (tests/server/bad_requests/, grown by the fuzzer of
// scripts/fuzz-server-requests.sh): each file gives exactly the status line listed in expected.txt, or no reply.
// Then a bounded random-mutation run over the corpus and a few good requests: every reply stays one well-formed
// HTTP/1.0 reply or none, and nothing crashes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/server/request_fuzz.h"

namespace {

// The corpus folder comes from BAD_REQUESTS. When it is unset the path is empty: the first test
// then fails its directory assertion and the second uses only its built-in seeds.
std::string CorpusFolder() {
  const char* folder = std::getenv("BAD_REQUESTS");
  return folder ? folder : "";
}

// Binary mode keeps CR LF pairs and NUL bytes of corpus files as they are.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reply's status is its text up to the first CRLF. An empty reply is recorded as "(no reply)",
// the same text expected.txt uses.
std::string StatusOf(const RequestFuzz::Outcome& outcome) {
  if (outcome.Reply.empty()) return "(no reply)";
  return outcome.Reply.substr(0, outcome.Reply.find("\r\n"));
}

RequestFuzz::Outcome RunBytes(const std::string& bytes) {
  return RequestFuzz::Run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(BadRequestCorpus, EachGivesItsStatusLine) {
  const std::filesystem::path folder = CorpusFolder();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  // Each line of expected.txt is a file name, a tab and the status. Lines without a tab are
  // ignored.
  std::map<std::string, std::string> expected;
  {
    std::ifstream list(folder / "expected.txt");
    std::string line;
    while (std::getline(list, line)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  // With UPDATE_BAD_REQUESTS set, expected.txt is rewritten from the results in name order
  // (std::map) and the comparison is skipped.
  const bool update = std::getenv("UPDATE_BAD_REQUESTS") != nullptr;
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "expected.txt") continue;
    found[name] = StatusOf(RunBytes(ReadFile(entry.path())));
  }
  if (update) {
    std::ofstream list(folder / "expected.txt", std::ios::binary);
    for (const auto& [name, status] : found) list << name << '\t' << status << '\n';
    GTEST_SKIP() << "expected.txt rewritten with " << found.size() << " entries";
  }
  // The counts must match, so a listed name with no file, or a file with no entry, is caught.
  // operator[] yields an empty string for an unlisted file, so its status comparison fails as
  // well.
  EXPECT_GE(found.size(), 20u);
  EXPECT_EQ(found.size(), expected.size()) << "expected.txt and the corpus files differ";
  for (const auto& [name, status] : found) EXPECT_EQ(status, expected[name]) << name;
}

// Small edits of the seeds: flipped bits, inserted and removed bytes, repeated and spliced pieces, and the
// characters the request reader and the query rules care about.
std::string Mutate(std::string input, std::mt19937& random, const std::vector<std::string>& seeds) {
  // These are the line endings, query separators, hex prefixes, route paths and keys, correction
  // names and boundary numbers that the request reader parses.
  static const std::vector<std::string> kTokens = {
      "\r\n",      "\n",      " ",       "?",        "&",          "=",           "==",
      "0x",        "0X",      "-",       "+",        "%",          "/info",       "/tile",
      "/raw-tile", "/strip",  "/buffer", "/release", "left=",      "width=",      "ctrl=",
      "correct=",  "gamma=",  "step=",   "file=",    "offset=",    "length=",     "shift=",
      "flip=",     "kodak8",  "icc",     "density",  "2147483647", "-2147483648", "99999999999999999999",
      "1e308",     "\r\n\r\n"};
  // Each mutation applies one to four edits.
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    // at runs from 0 to the size inclusive, so insertions can append. Flips, erasures and copies
    // use at % size to stay inside the string.
    const size_t at = input.empty() ? 0 : random() % (input.size() + 1);
    switch (random() % 6) {
      case 0:
        if (!input.empty()) input[at % input.size()] ^= static_cast<char>(1 << (random() % 8));
        break;
      case 1:
        input.insert(at, 1, static_cast<char>(random() % 256));
        break;
      case 2:
        // std::string::erase cuts a count that runs past the end, so removing up to 8 bytes near
        // the end is fine.
        if (!input.empty()) input.erase(at % input.size(), 1 + random() % 8);
        break;
      case 3:
        input.insert(at, kTokens[random() % kTokens.size()]);
        break;
      case 4: {
        const std::string& other = seeds[random() % seeds.size()];
        // The splice keeps the input up to at and appends a random suffix of another seed. at
        // never exceeds the size, so substr is valid.
        input = input.substr(0, at) + other.substr(other.empty() ? 0 : random() % other.size());
        break;
      }
      default:
        if (!input.empty()) {
          const size_t from = at % input.size();
          // Up to 16 bytes starting at from are copied and inserted at at, which repeats a piece
          // of the request.
          input.insert(at, input.substr(from, 1 + random() % 16));
        }
        break;
    }
  }
  return input;
}

TEST(BadRequestCorpus, RandomMutationsNeverBreakAReply) {
  using namespace std::string_literals;  // the seeds begin with a zero byte
  std::vector<std::string> seeds = {
      "\0GET /info HTTP/1.0\r\n\r\n"s,
      "\0GET /tile?left=3&width=20&correct=kodak8&gamma=2.2 HTTP/1.0\r\nHost: x\r\n\r\n"s,
      "\0GET /raw-tile?ctrl=0xCB0&correct=wb HTTP/1.0\r\n\r\n"s,
      "\0GET /strip?step=16 HTTP/1.0\r\n\r\n"s,
      "\1GET /release HTTP/1.0\r\n\r\n"s,
      "\2GET /buffer?file=3&offset=-1&length=0 HTTP/1.0\r\n"s,
  };
  const std::filesystem::path folder = CorpusFolder();
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "expected.txt") seeds.push_back(ReadFile(entry.path()));
    }
  }
  const char* count = std::getenv("REQUEST_MUTATIONS");
  // REQUEST_MUTATIONS overrides the 20000 runs. atoi gives 0 for a non-number, which runs nothing,
  // so the final expectation fails.
  const int iterations = count ? std::atoi(count) : 20000;
  // A fixed seed makes each run reproduce the same mutated requests for a given iteration count.
  std::mt19937 random(20240601);
  std::map<std::string, int> statuses;
  for (int i = 0; i < iterations; ++i) {
    const std::string input = Mutate(seeds[random() % seeds.size()], random, seeds);
    ++statuses[StatusOf(RunBytes(input))];  // a malformed reply aborts inside Run
  }
  std::ostringstream summary;
  for (const auto& [status, n] : statuses) summary << "  " << n << " x " << status << "\n";
  std::cout << iterations << " mutated requests:\n" << summary.str();
  // At least five distinct status lines, "(no reply)" included, show that the mutations reach
  // different parts of the request handling.
  EXPECT_GE(statuses.size(), 5u) << "the mutations should reach several outcomes";
}

}  // namespace
