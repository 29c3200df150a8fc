/*
 * Turns a truth.json text into a RollTruth by reading each field through small checking helpers.
 * Each helper throws BadField naming the dotted path of the field, such as frames[3].left. Parsing
 * stops at the first bad field, so only that one is reported. ParseRollTruth wraps both BadField
 * and any nlohmann error into one std::runtime_error that carries the file's name. ReadRollTruth
 * first reads the file under a size cap and reports any read failure as unreadable rather than
 * bad.
 */
#include "tools/synth_roll/roll_truth.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "base/file.h"

namespace {

using Json = nlohmann::json;

// A truth file is a few kilobytes.
constexpr uint64_t kMaxTruthBytes = uint64_t{16} << 20;

// A type of its own, so that ParseRollTruth can pick out refused fields and prefix them with the
// file name.
struct BadField : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string& field, const std::string& why) { throw BadField(field + " " + why); }

// `where` is the path of the enclosing object, empty for the top-level document, and prefixes the
// key in messages: a missing left in the fourth frame reads "frames[3].left is missing".
const Json& Member(const Json& object, const std::string& key, const std::string& where = "") {
  const std::string field = where.empty() ? key : where + "." + key;
  if (!object.is_object()) Refuse(where.empty() ? "the document" : where, "is not an object");
  const auto it = object.find(key);
  if (it == object.end()) Refuse(field, "is missing");
  return *it;
}

// Accepts only JSON integers within [low, high] and returns them as int; every caller's bounds lie
// within 0..255 or ±kMaxTruthColumn, so the final cast keeps the value. A float such as 12.0 is
// refused as not an integer.
int Integer(const Json& value, const std::string& field, int64_t low, int64_t high) {
  const auto outOfRange = [&] {
    Refuse(field, "is out of range " + std::to_string(low) + ".." + std::to_string(high) + ": " + value.dump());
  };
  if (!value.is_number_integer()) Refuse(field, "is not an integer: " + value.dump());
  // An unsigned number above the signed range is too large, not negative.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) outOfRange();
  // Reached only when the value is signed or is unsigned and at most `high`, so reading it as
  // int64_t keeps its value.
  const int64_t number = value.get<int64_t>();
  if (number < low || number > high) outOfRange();
  return static_cast<int>(number);
}

int Column(const Json& value, const std::string& field) {
  return Integer(value, field, -kMaxTruthColumn, kMaxTruthColumn);
}

int Size(const Json& value, const std::string& field) { return Integer(value, field, 0, kMaxTruthColumn); }

double Number(const Json& value, const std::string& field) {
  if (!value.is_number()) Refuse(field, "is not a number: " + value.dump());
  return value.get<double>();
}

// The returned reference points into `value`, so it lives only as long as the parsed document;
// Parse copies it or compares it at once.
const std::string& Text(const Json& value, const std::string& field) {
  if (!value.is_string()) Refuse(field, "is not a text: " + value.dump());
  return value.get_ref<const std::string&>();
}

// A `size` of 0 accepts an array of any length, an empty one included.
const Json& Array(const Json& value, const std::string& field, size_t size = 0) {
  if (!value.is_array()) Refuse(field, "is not an array");
  if (size != 0 && value.size() != size) Refuse(field, "does not hold " + std::to_string(size) + " values");
  return value;
}

// Any other name, including one in a different letter case, maps to Unknown; the text itself is
// still kept in cameraName.
FrameDetect::CameraType CameraFromName(const std::string& name) {
  if (name == "Standard") return FrameDetect::CameraType::Standard;
  if (name == "HalfFrame") return FrameDetect::CameraType::HalfFrame;
  if (name == "Panoramic") return FrameDetect::CameraType::Panoramic;
  if (name == "Mixed") return FrameDetect::CameraType::Mixed;
  return FrameDetect::CameraType::Unknown;
}

RollTruth Parse(const Json& doc) {
  RollTruth roll;
  roll.filmColor = Integer(Member(doc, "film_color"), "film_color", 0, 255);
  roll.width = Size(Member(doc, "width"), "width");
  roll.height = Size(Member(doc, "height"), "height");

  // Frames keep the array's order, and a frame's array index becomes the index of its detection
  // frame.
  const Json& frames = Array(Member(doc, "frames"), "frames");
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string where = "frames[" + std::to_string(i) + "]";
    TruthFrame frame;
    frame.left = Column(Member(frames[i], "left", where), where + ".left");
    frame.right = Column(Member(frames[i], "right", where), where + ".right");
    frame.exposedLeft = Column(Member(frames[i], "exposed_left", where), where + ".exposed_left");
    const Json& partial = Member(frames[i], "partial", where);
    if (!partial.is_boolean()) Refuse(where + ".partial", "is not true or false: " + partial.dump());
    frame.partial = partial.get<bool>();
    roll.frames.push_back(frame);
    roll.detection.Frames.push_back(FrameDetect::Frame{static_cast<int>(i), frame.left, frame.right, 1.0, 1.0});
  }

  const Json& base = Array(Member(doc, "base_color"), "base_color", 3);
  for (size_t c = 0; c < 3; ++c) roll.baseColor[c] = Number(base[c], "base_color[" + std::to_string(c) + "]");
  // The leader is optional: when it is absent, or holds any text other than "clear", clearLeader
  // stays false.
  if (doc.contains("leader")) roll.clearLeader = Text(doc["leader"], "leader") == "clear";
  roll.detection.LeaderEnd = Column(Member(doc, "leader_end"), "leader_end");
  roll.detection.TrailerStart = Column(Member(doc, "trailer_start"), "trailer_start");

  const Json& gaps = Array(Member(doc, "gaps"), "gaps");
  for (size_t i = 0; i < gaps.size(); ++i) {
    const std::string field = "gaps[" + std::to_string(i) + "]";
    const Json& gap = Array(gaps[i], field, 2);
    roll.gaps.emplace_back(Column(gap[0], field + "[0]"), Column(gap[1], field + "[1]"));
  }

  roll.cameraName = Text(Member(doc, "camera_type"), "camera_type");
  roll.detection.CameraType = CameraFromName(roll.cameraName);
  roll.nominalPitch = Number(Member(doc, "nominal_pitch"), "nominal_pitch");
  // The same nominal_pitch field is read a second time as a size, so it must be a whole number in
  // 0 .. kMaxTruthColumn even though nominalPitch keeps a double; 1800.5 is refused here.
  roll.detection.Pitch = Size(Member(doc, "nominal_pitch"), "nominal_pitch");
  roll.detection.MaskWidth = Size(Member(doc, "mask_width"), "mask_width");
  roll.gapWidth = Size(Member(doc, "gap_width"), "gap_width");
  const Json& parameters = Member(doc, "parameters");
  // Only an optional pitch member is read; an empty object is accepted and leaves parameterPitch
  // at 0.
  if (!parameters.is_object()) Refuse("parameters", "is not an object");
  if (parameters.contains("pitch")) roll.parameterPitch = Size(parameters["pitch"], "parameters.pitch");
  return roll;
}

}  // namespace

RollTruth ParseRollTruth(const std::string& text, const std::string& name) {
  try {
    return Parse(Json::parse(text));
  } catch (const BadField& e) {
    throw std::runtime_error("Bad truth file " + name + ": " + e.what());
  } catch (const nlohmann::json::exception& e) {
    // Covers a text that is not valid JSON, reported in the same form as a refused field.
    throw std::runtime_error("Bad truth file " + name + ": " + e.what());
  }
}

RollTruth ReadRollTruth(const std::string& truthPath) {
  std::string text;
  try {
    text = ReadFileText(truthPath, kMaxTruthBytes);
  } catch (const std::exception&) {
    // Every read failure gets the same message, without the underlying reason.
    throw std::runtime_error("Cannot read truth file: " + truthPath);
  }
  return ParseRollTruth(text, truthPath);
}
