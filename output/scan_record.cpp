/*
 * Turns a frame's scan record into JSON text and back, and builds the metadata block written into
 * image files. ToJson writes the fields in a fixed order. Parse reads the text back with
 * nlohmann::json, keeps the defaults for absent keys, and throws std::runtime_error for malformed
 * text or a key of the wrong type. FrameRecord fills a record from a roll's shared fields, and
 * ParseIsoNumber reads a film speed as the operator typed it.
 */
#include "output/scan_record.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "base/json_text.h"

namespace {

constexpr const char* kMake = "Kodak";

std::string Quoted(std::string_view text) { return "\"" + EscapeJsonText(text) + "\""; }

void StringField(const nlohmann::json& root, const char* key, std::string& field, const std::string& fallback) {
  const auto it = root.find(key);
  if (it == root.end()) return;
  // An explicit null resets the field to the record's default; a missing key leaves it as it is.
  if (it->is_null()) {
    field = fallback;
  } else if (it->is_string()) {
    field = it->get<std::string>();
  } else {
    throw std::runtime_error(std::string("Scan record field \"") + key + "\" is not a string");
  }
}

void IntegerField(const nlohmann::json& root, const char* key, int32_t& field) {
  const auto it = root.find(key);
  if (it == root.end()) return;
  // Whole numbers written without fraction or exponent are the reader's integer kinds; 1.0 and 1e2 are not.
  bool inRange = false;
  // The range is checked before the cast: 3000000000 arrives unsigned and is refused, while -5
  // arrives signed and passes.
  if (it->is_number_unsigned()) {
    inRange = it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  } else if (it->is_number_integer()) {
    const int64_t value = it->get<int64_t>();
    inRange = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  }
  if (!inRange) throw std::runtime_error(std::string("Scan record field \"") + key + "\" is not a 32-bit integer");
  // Both integer kinds are read back as int64_t, which holds any value that passed the check.
  field = static_cast<int32_t>(it->get<int64_t>());
}

void BoolField(const nlohmann::json& root, const char* key, bool& field) {
  const auto it = root.find(key);
  if (it == root.end()) return;
  if (!it->is_boolean()) throw std::runtime_error(std::string("Scan record field \"") + key + "\" is not a bool");
  field = it->get<bool>();
}

}  // namespace

std::string ScanRecord::ToJson() const {
  std::vector<std::string> lines;
  // Empty strings, zero numbers and false flags are not written, so Parse leaves those fields at
  // their defaults.
  const auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) lines.push_back(std::string("\"") + key + "\": " + Quoted(value));
  };
  const auto number = [&](const char* key, int32_t value) {
    if (value != 0) lines.push_back(std::string("\"") + key + "\": " + std::to_string(value));
  };
  const auto flag = [&](const char* key, bool value) {
    if (value) lines.push_back(std::string("\"") + key + "\": true");
  };
  text("type", type);
  text("roll", roll);
  number("frame", frame);
  number("frameCount", frameCount);
  text("film", film);
  number("iso", iso);
  number("shotAt", shotAt);
  text("scanner", scanner);
  text("software", software);
  text("date", date);
  flag("tailFirst", tailFirst);
  flag("emulsionDown", emulsionDown);
  text("orient", orient);
  text("hash", hash);
  text("notes", notes);
  // Lines are joined with CRLF, with a comma on all but the last; no line end follows the closing
  // brace.
  std::string json = "{\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    json += lines[i];
    json += i + 1 < lines.size() ? ",\r\n" : "\r\n";
  }
  return json + "}";
}

ScanRecord ScanRecord::Parse(std::string_view json) {
  nlohmann::json root;
  // The library's parse errors are rethrown as std::runtime_error, the type every other failure
  // here uses.
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
  if (!root.is_object()) throw std::runtime_error("Scan record is not a JSON object");
  // A default-constructed record supplies the value each string field takes when its key is null.
  const ScanRecord defaults;
  ScanRecord record;
  StringField(root, "type", record.type, defaults.type);
  StringField(root, "roll", record.roll, defaults.roll);
  IntegerField(root, "frame", record.frame);
  IntegerField(root, "frameCount", record.frameCount);
  StringField(root, "film", record.film, defaults.film);
  IntegerField(root, "iso", record.iso);
  IntegerField(root, "shotAt", record.shotAt);
  StringField(root, "scanner", record.scanner, defaults.scanner);
  StringField(root, "software", record.software, defaults.software);
  StringField(root, "date", record.date, defaults.date);
  BoolField(root, "tailFirst", record.tailFirst);
  BoolField(root, "emulsionDown", record.emulsionDown);
  StringField(root, "orient", record.orient, defaults.orient);
  StringField(root, "hash", record.hash, defaults.hash);
  StringField(root, "notes", record.notes, defaults.notes);
  return record;
}

// The metadata carries the whole JSON text along with the make constant, the scanner, the software
// and the date.
ImageMetadata ScanRecord::ToImageMetadata() const { return ImageMetadata{ToJson(), kMake, scanner, software, date}; }

std::string ScanRecord::OrientName(int orientation) {
  // 0 to 3 are the quarter-turn classes; any other value gives an empty name, which the roll JSON
  // skips.
  switch (orientation) {
    case 0: return "no-rotate";
    case 1: return "rotate-90";
    case 2: return "rotate-180";
    case 3: return "rotate-270";
    default: return "";
  }
}

// type, shotAt, scanner, software, orient and hash stay at their defaults.
ScanRecord FrameRecord(const RollRecordFields& roll, int32_t frame, int32_t frameCount) {
  ScanRecord record;
  record.roll = roll.roll;
  record.frame = frame;
  record.frameCount = frameCount;
  record.film = roll.film;
  record.iso = roll.iso;
  record.notes = roll.notes;
  record.date = roll.date;
  record.tailFirst = roll.tailFirst;
  record.emulsionDown = roll.emulsionDown;
  return record;
}

int32_t ParseIsoNumber(std::string_view text) {
  // Space, tab, newline, vertical tab, form feed and carriage return are trimmed from both ends.
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Empty text or a lone sign gives 0.
  if (text.empty()) return 0;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // The limit is one above the int32 maximum so that "-2147483648" survives the loop.
    // "2147483648" also passes the loop but fails the check below, and any non-digit gives 0 at
    // once.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}
