/*
 * Builds the roll description as text, one key per line with CRLF line ends, and names the film
 * type for it. WriteRollJson takes the roll's facts from the run record, the strip geometry and
 * frame edges from the detection result, and the orientation classes when given. It writes to a
 * partial file, moves that over the final name and logs the path.
 */
#include "output/roll_json.h"

#include "base/cut_list_writer.h"
#include "base/decimal_text.h"
#include "base/file_stream.h"
#include "base/json_text.h"
#include "base/utc_time.h"
#include "output/save_pipeline.h"
#include "output/scan_record.h"

namespace SavePipeline {

namespace {

constexpr size_t kFileBuffer = 65536;

// Every enumerator is listed, so a known value takes the detector's own name; anything else falls
// through to the number below.
std::string CameraTypeText(FrameDetect::CameraType type) {
  switch (type) {
    case FrameDetect::CameraType::Standard:
    case FrameDetect::CameraType::HalfFrame:
    case FrameDetect::CameraType::Panoramic:
    case FrameDetect::CameraType::Mixed:
    case FrameDetect::CameraType::Unknown:
      return FrameDetect::CameraTypeName(type);
  }
  // A value outside the enumeration is written as its number, so the file still says what the detector said.
  return std::to_string(static_cast<int>(type));
}

}  // namespace

// Only 1, 2, 4 and 8 have names; any other value, including one the setting stored outside the
// enumeration, gives "unknown".
std::string FilmColorName(int32_t filmColor) {
  switch (filmColor) {
    case 1: return "colorneg";
    case 2: return "reversal";
    case 4: return "bw";
    case 8: return "bwc41";
    default: return "unknown";
  }
}

std::string JsonEscape(std::string_view text) { return EscapeJsonText(text); }

void WriteRollJson(const RunRecord& run, const Scanmeld::FrameDetection::DetectionResult& detection,
                   int32_t stripLength, int32_t stripHeight, const std::string& tailFirstSource,
                   const std::vector<OrientDetect::OrientResult>* orientations) {
  const std::string& timestamp = run.rollTimestamp;
  const int32_t iso = run.IsoNumber();
  std::string json = "{\r\n";
  // Appends one line: indent, quoted key, the value as given (callers quote strings themselves),
  // then end and CRLF. The last member of an object passes an empty end, so no comma comes before
  // the closing brace.
  const auto entry = [&](const char* indent, const char* key, const std::string& value, const char* end) {
    json += indent;
    json += '"';
    json += key;
    json += "\": ";
    json += value;
    json += end;
    json += "\r\n";
  };
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  // The time stamp and the tail-first source are the program's own texts and go in unescaped.
  entry("  ", "timestamp", quoted(timestamp), ",");
  // This is the UTC clock at the moment of writing, not the roll's time stamp, so writing the
  // description again gives a new date.
  entry("  ", "date", quoted(FormatUtc(CutListWriter::NowMs(), "yyyy:MM:dd HH:mm:ss")), ",");
  entry("  ", "scanner", quoted("Pakon F135+"), ",");
  entry("  ", "software", quoted("NORVALE-DEVEREZ"), ",");
  if (!run.notes.empty()) entry("  ", "notes", quoted(JsonEscape(run.notes)), ",");
  if (!run.film.empty()) entry("  ", "film", quoted(JsonEscape(run.film)), ",");
  if (iso > 0) entry("  ", "iso", std::to_string(iso), ",");
  entry("  ", "filmColor", quoted(run.FilmColorLabel()), ",");
  if (!tailFirstSource.empty()) entry("  ", "tailFirst", quoted(tailFirstSource), ",");
  if (run.emulsionDown) entry("  ", "emulsionDown", "true", ",");
  entry("  ", "stripLength", std::to_string(stripLength), ",");
  entry("  ", "stripHeight", std::to_string(stripHeight), ",");
  json += "  \"detection\": {\r\n";
  entry("    ", "leaderEnd", std::to_string(detection.LeaderEnd), ",");
  entry("    ", "trailerStart", std::to_string(detection.TrailerStart), ",");
  entry("    ", "estimatedPitch", std::to_string(detection.Pitch), ",");
  entry("    ", "cameraType", quoted(CameraTypeText(detection.CameraType)), "");
  json += "  },\r\n";
  json += "  \"frames\": [\r\n";
  // Orientation is written only with the rotation switch on and classes given; a frame past the
  // end of the vector, or with a class OrientName has no name for, gets no orient key.
  const bool withOrientation = run.autoPortraitRotation && orientations != nullptr;
  const size_t count = detection.Frames.size();
  for (size_t i = 0; i < count; ++i) {
    const FrameDetect::Frame& frame = detection.Frames[i];
    json += "    {\"index\": " + std::to_string(i) + ", \"left\": " + std::to_string(frame.Left) +
            ", \"right\": " + std::to_string(frame.Right) + ", \"width\": " + std::to_string(frame.Right - frame.Left) +
            ", \"leftConfidence\": " + FormatFixed(frame.LeftConfidence, 2) +
            ", \"rightConfidence\": " + FormatFixed(frame.RightConfidence, 2);
    if (withOrientation && i < orientations->size()) {
      const std::string name = ScanRecord::OrientName(static_cast<int>((*orientations)[i]));
      if (!name.empty()) json += ", \"orient\": \"" + name + "\"";
    }
    // Comma after every frame but the last: with three frames, indices 0 and 1 end in "}," and
    // index 2 in "}".
    json += i + 1 < count ? "},\r\n" : "}\r\n";
  }
  json += "  ]\r\n}\r\n";

  // It replaces the scan's sidecar of the same name: written aside and moved over it when whole, so a crash leaves
  // the one or the other.
  const std::string path = run.rollDir + "fullroll-" + timestamp + ".json";
  const std::string partial = path + kPartialFileSuffix;
  {
    FileStream file(partial, FileOpenMode::CreateWriteOnly, kFileBuffer);
    file.write(json.data(), static_cast<std::streamsize>(json.size()));
    file.Close();
  }
  MoveFileReplacing(partial, path);
  Log("[SAVE] Wrote " + path);
}

}  // namespace SavePipeline
