// The stand-in's journal, its control file and its strip samples.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/path_text.h"
#include "tests/vendor_standin/standin_server.h"

uint16_t StandinSample(int32_t column, int32_t row, int32_t plane) {
  // Steps of 7 along the strip, 131 across it and 5461 between planes, modulo 2^14: neighbours always differ and
  // every value 0..16383 turns up along a long enough row.
  const int64_t value = int64_t{column} * 7 + int64_t{row} * 131 + int64_t{plane} * 5461;
  // Adding 16384 after the first modulo brings a negative remainder into range: a value of -7
  // stays -7 after the first modulo, then becomes 16377.
  return static_cast<uint16_t>(((value % 16384) + 16384) % 16384);
}

uint64_t StandinThreadNumber() {
  // Hashing the thread id gives a number that fits the journal's thread field; within one process,
  // the same thread always gives the same number.
  return static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// Writes the form that ParseStandinCall reads back, for example "M slot=3 args=1,2 text=a b
// thread=9 lent=none result=0x00000000 refs=1". The text comes just before thread=, because the
// parser ends the text there, so a text containing blanks still parses.
std::string StandinCall::Line() const {
  std::string line = Method + " slot=" + std::to_string(Slot) + " args=";
  for (size_t i = 0; i < Args.size(); ++i) line += (i ? "," : "") + std::to_string(Args[i]);
  if (!Text.empty()) line += " text=" + Text;
  line += " thread=" + std::to_string(Thread);
  if (Lent) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(LentAddress));
    line += std::string(" lent=") + address + ":" + std::to_string(LentSize);
  } else {
    line += " lent=none";
  }
  char result[16];
  // The result is printed as the eight hex digits of its unsigned 32-bit pattern, so negative
  // results round-trip through stoul and the cast back.
  std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(Result));
  line += std::string(" result=") + result + " refs=" + std::to_string(References);
  return line;
}

namespace {

// The value after " key=" up to the next blank, or up to `end` ("text=" may hold blanks).
std::string Field(const std::string& line, const std::string& key, const std::string& end = " ") {
  // Searching with a leading blank keeps a key from matching inside another key or value. The
  // start skips the blank, the key and the equals sign: " slot=" found at 10 gives a start of 16.
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  const size_t stop = line.find(end, start);
  return line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

}  // namespace

StandinCall ParseStandinCall(const std::string& line) {
  StandinCall call;
  try {
    // The method is everything before the first blank. If a line has no slot field, stoi gets an
    // empty string and throws, and that throw becomes the invalid_argument below.
    call.Method = line.substr(0, line.find(' '));
    call.Slot = std::stoi(Field(line, "slot"));
    std::stringstream args(Field(line, "args"));
    std::string arg;
    while (std::getline(args, arg, ',')) {
      // When nothing follows args=, the stream is empty and no arguments are added; empty pieces
      // are skipped as well.
      if (!arg.empty()) call.Args.push_back(std::stoll(arg));
    }
    // The text runs up to " thread=", so it may contain blanks; a line without a text key gives an
    // empty text.
    call.Text = Field(line, "text", " thread=");
    call.Thread = std::stoull(Field(line, "thread"));
    const std::string lent = Field(line, "lent");
    call.Lent = lent != "none";
    if (call.Lent) {
      // "lent=0x1A2B:64" is split at the colon: the address is read in base 16, where stoull
      // accepts the 0x prefix, and 64 becomes the size.
      call.LentAddress = std::stoull(lent.substr(0, lent.find(':')), nullptr, 16);
      call.LentSize = std::stoi(lent.substr(lent.find(':') + 1));
    }
    call.Result = static_cast<VendorResult>(std::stoul(Field(line, "result"), nullptr, 16));
    call.References = std::stoi(Field(line, "refs"));
  } catch (const std::exception&) {
    throw std::invalid_argument("Not a stand-in journal line: " + line);
  }
  return call;
}

std::vector<std::string> VendorCallTexts(const std::vector<StandinCall>& calls) {
  std::vector<std::string> texts;
  for (const StandinCall& call : calls) {
    // Slots 0 to 2 are left out: these are the same slots that LendingLeftOut passes over between
    // a lend and its clear.
    if (call.Slot <= 2) continue;
    std::string text = call.Method + "(";
    for (size_t i = 0; i < call.Args.size(); ++i) text += (i ? "," : "") + std::to_string(call.Args[i]);
    // Arguments 5,6 with text ab render as M(5,6,"ab"); text alone renders as M("ab").
    if (!call.Text.empty()) text += std::string(call.Args.empty() ? "" : ",") + "\"" + call.Text + "\"";
    texts.push_back(text + ")");
  }
  return texts;
}

// Returns the line of the first ClientMemoryBufferAdd whose next relevant call is not
// ClientMemoryBufferClear, or nothing when every add is cleared.
std::optional<std::string> LendingLeftOut(const std::vector<StandinCall>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Method != "ClientMemoryBufferAdd") continue;
    size_t next = i + 1;
    // Reference bookkeeping and the rendering may come between; anything else of the save group may not.
    while (next < calls.size() && (calls[next].Slot <= 2 || calls[next].Method == "SaveToClientMemory")) ++next;
    // Running off the end of the calls also counts as left out, so an add with no later clear is
    // reported.
    if (next == calls.size() || calls[next].Method != "ClientMemoryBufferClear") return calls[i].Line();
  }
  return std::nullopt;
}

void StandinJournal::Add(const StandinCall& call) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(call);
  // With an empty path the journal stays in memory only.
  if (!filePath_.empty()) {
    // Appended and closed per line, so a test reads a complete journal even while the server is still loaded.
    std::ofstream file(PathFromUtf8(filePath_), std::ios::binary | std::ios::app);
    file << call.Line() << "\n";
  }
}

std::vector<StandinCall> StandinJournal::Calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<StandinCall> StandinJournal::CallsOf(std::string_view method) const {
  std::vector<StandinCall> found;
  // Calls() returns a copy taken under the lock, so the filtering here runs without holding it.
  for (const StandinCall& call : Calls()) {
    if (call.Method == method) found.push_back(call);
  }
  return found;
}

int32_t StandinJournal::CountCall(const std::string& method) {
  std::lock_guard<std::mutex> hold(lock_);
  // A method's count starts at zero on first use, so its first call returns 1.
  return ++callCounts_[method];
}

void StandinJournal::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
  // Only the memory is reset; lines already appended to the journal file stay there.
  callCounts_.clear();
}

namespace {

int64_t ParseNumber(const std::string& text, const std::string& line) {
  try {
    size_t used = 0;
    // Base 0 accepts decimal, 0x-prefixed hex and leading-zero octal, so 0x80004002 and 2147500034
    // read the same. A trailing remainder such as "12ms" leaves used short of the text's length
    // and is rejected. Every failure, out_of_range included, becomes one invalid_argument that
    // names the whole line.
    const long long value = std::stoll(text, &used, 0);
    if (used != text.size()) throw std::invalid_argument(text);
    return value;
  } catch (const std::exception&) {
    throw std::invalid_argument("Bad stand-in control line: " + line);
  }
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

}  // namespace

namespace {

// The value of the table entry named `name`; throws naming the line for a name the table lacks.
template <typename Value, size_t N>
Value Named(const std::pair<const char*, Value> (&table)[N], const std::string& name, const std::string& line) {
  for (const auto& [entry, value] : table) {
    if (name == entry) return value;
  }
  throw std::invalid_argument("Bad stand-in control line: " + line);
}

}  // namespace

StandinConfig ParseStandinControl(std::string_view text) {
  StandinConfig config;
  std::stringstream stream{std::string(text)};
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines starting with # are comments. Unknown keys fall through every branch and are ignored,
    // while a line without = throws.
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("Bad stand-in control line: " + line);
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    const auto number = [&](const std::string& part) { return static_cast<int32_t>(ParseNumber(part, line)); };
    if (key == "strip") {
      // "strip=3000x128" gives a length of 3000 and a height of 128; anything other than exactly
      // two parts throws.
      const std::vector<std::string> sides = Split(value, 'x');
      if (sides.size() != 2) throw std::invalid_argument("Bad stand-in control line: " + line);
      config.StripLength = number(sides[0]);
      config.StripHeight = number(sides[1]);
    } else if (key == "header") {
      config.HeaderSize = number(value);
    } else if (key == "lie") {
      static const std::pair<const char*, StandinLie> kLies[] = {
          {"none", StandinLie::None},   {"width", StandinLie::WidthBeyond}, {"height", StandinLie::HeightBeyond},
          {"bpp0", StandinLie::Bpp0},   {"bpp16", StandinLie::Bpp16},       {"bpp96", StandinLie::Bpp96},
          {"bpp48", StandinLie::Bpp48}};
      config.Lie = Named(kLies, value, line);
    } else if (key == "maxcolumns") {
      config.MaxColumns = number(value);
    } else if (key == "infrared") {
      // Any nonzero number turns the infrared plane on.
      config.InfraredPlane = number(value) != 0;
    } else if (key == "rolls") {
      config.RollCount = number(value);
    } else if (key == "pictures") {
      config.PictureCount = number(value);
    } else if (key == "cookie") {
      config.Cookie = number(value);
    } else if (key == "fail") {
      const std::vector<std::string> parts = Split(value, ':');
      if (parts.size() < 3) throw std::invalid_argument("Bad stand-in control line: " + line);
      // "QueryInterface:ITLXMain:1:0x80004002" names the method with a colon of its own.
      std::string method = parts[0];
      // Every part before the last two is joined back into the method name. The second-to-last
      // part goes through number(), and the last part is read at full width before the cast to
      // VendorResult.
      for (size_t i = 1; i + 2 < parts.size(); ++i) method += ":" + parts[i];
      config.Failures.push_back({method, number(parts[parts.size() - 2]),
                                 static_cast<VendorResult>(ParseNumber(parts.back(), line))});
    } else if (key == "awake" || key == "awakeinit") {
      // Each comma-separated pair a:b adds one event, so "1:2,3:4" adds two. Repeated lines append
      // to the list instead of replacing it.
      auto& events = key == "awake" ? config.AwakeOnScan : config.AwakeOnInitialize;
      for (const std::string& pair : Split(value, ',')) {
        const std::vector<std::string> parts = Split(pair, ':');
        if (parts.size() != 2) throw std::invalid_argument("Bad stand-in control line: " + line);
        events.emplace_back(number(parts[0]), number(parts[1]));
      }
    } else if (key == "awakegap") {
      config.AwakeGapMs = number(value);
    } else if (key == "movehold") {
      config.MoveFilmHoldMs = number(value);
    } else if (key == "savehold") {
      config.SaveHoldMs = number(value);
    } else if (key == "goneafter") {
      config.GoneAfter = value;
    } else if (key == "disk") {
      static const std::pair<const char*, StandinDiskWrite> kWrites[] = {
          {"immediate", StandinDiskWrite::Immediate}, {"delayed", StandinDiskWrite::Delayed},
          {"twostep", StandinDiskWrite::TwoStep},     {"empty", StandinDiskWrite::Empty},
          {"none", StandinDiskWrite::None}};
      config.DiskWrite = Named(kWrites, value, line);
    } else if (key == "diskdelay") {
      config.DiskDelayMs = number(value);
    } else if (key == "errortext") {
      config.ErrorText = value;
    } else if (key == "errornumbers") {
      config.ErrorNumbers = value;
    } else if (key == "errorreturn") {
      config.ErrorReturn = number(value);
    } else if (key == "roll") {
      config.RollPath = value;
    } else if (key == "fill") {
      const uint16_t fill = static_cast<uint16_t>(number(value));
      // The sample function is replaced by one that returns this value everywhere. The number is
      // cut to 16 bits, so 65537 gives 1.
      config.Sample = [fill](int32_t, int32_t, int32_t) { return fill; };
    }
  }
  return config;
}
