/*
 * Builds the truth JSON text by hand, without a JSON library. Small helpers turn numbers and
 * strings into JSON tokens, and JsonObject chains members into one object at a fixed indent.
 * TruthJson gathers the plan's parameters (as a nested object from ParamsJson), the film look,
 * frames, gaps and output files, and adds an optional raw-recording object. Each of these is built
 * as a finished fragment and inserted as a raw member. The plan's positions and sizes are
 * multiplied by the doubling scale before they are written, while the parameters are written
 * exactly as given.
 */
#include "tools/synth_roll/truth_writer.h"

#include <charconv>

#include "base/json_text.h"

namespace {

// Shortest round-trip form, independent of the locale.
std::string Number(double value) {
  // Thirty-two characters are more than any double's shortest form needs. result.ptr marks the end
  // of what to_chars wrote, and no terminating null is added, so the string is cut at that
  // pointer.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Escapes the value and wraps it in quotes, giving a complete JSON string token.
std::string Text(const std::string& value) { return "\"" + EscapeJsonText(value) + "\""; }

// A JSON object written member by member, one per line at the given indent.
class JsonObject {
 public:
  explicit JsonObject(int indent) : indent_(indent) {}
  // The first member opens the brace and each later member is preceded by a comma, so the text is
  // only a valid object after Close. Each member goes on its own line, two spaces deeper than the
  // object's indent; with indent 2, members sit at 4 spaces. `json` is inserted unchanged, so
  // callers must pass finished JSON.
  JsonObject& Raw(const char* name, const std::string& json) {
    text_ += (text_.empty() ? "{\n" : ",\n") + std::string(static_cast<size_t>(indent_ + 2), ' ') + "\"" + name +
             "\": " + json;
    return *this;
  }
  JsonObject& Int(const char* name, long long value) { return Raw(name, std::to_string(value)); }
  JsonObject& Real(const char* name, double value) { return Raw(name, Number(value)); }
  JsonObject& Str(const char* name, const std::string& value) { return Raw(name, Text(value)); }
  JsonObject& Bool(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
  // The closing brace goes on a new line at the object's own indent. A nested object's brace
  // therefore lines up with the key of the member that holds it.
  std::string Close() const { return text_ + "\n" + std::string(static_cast<size_t>(indent_), ' ') + "}"; }

 private:
  int indent_;
  std::string text_;
};

// Writes three components as a JSON array, used here for colours and gain means.
std::string Triple(const double (&v)[3]) { return "[" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + "]"; }

// Writes the parameters as an object at indent 2, which matches its place as a member of the
// top-level object. The class, mix and layout lists are first built as arrays of quoted names.
// Unset stock, leader and trailer are written as null rather than as a value.
std::string ParamsJson(const SynthParams& p) {
  std::string classes = "[", mix = "[", layouts = "[";
  for (size_t i = 0; i < p.classes.size(); ++i) classes += (i ? ", " : "") + Text(ClassName(p.classes[i]));
  for (size_t i = 0; i < p.mix.size(); ++i) mix += (i ? ", " : "") + Text(CameraName(p.mix[i]));
  for (size_t i = 0; i < p.layouts.size(); ++i) layouts += (i ? ", " : "") + Text(LayoutName(p.layouts[i]));
  JsonObject o(2);
  o.Int("seed", static_cast<long long>(p.seed))
      .Str("difficulty", DifficultyName(p.difficulty))
      .Str("film", FilmName(p.film))
      .Str("camera", CameraName(p.camera))
      .Raw("mix", mix + "]")
      .Int("frames", p.frames)
      .Int("height", p.height)
      .Int("pitch", p.pitch)
      .Int("mask", p.mask)
      .Int("gap", p.gap)
      .Int("gap_jitter", p.gapJitter)
      .Int("touching", p.touching)
      .Int("overlapping", p.overlapping)
      .Real("drift_linear", p.driftLinear)
      .Real("drift_quadratic", p.driftQuadratic)
      .Int("weave", p.weave)
      .Real("skew", p.skew)
      .Real("edge_blur", p.edgeBlur)
      .Real("grain", p.grain)
      .Real("flicker", p.flicker)
      .Real("noise", p.noise)
      .Raw("stock", p.stockSet ? Number(p.stock) : "null")
      .Int("dust", p.dust)
      .Int("scratches", p.scratches)
      .Str("sprockets", SprocketName(p.sprockets))
      .Raw("classes", classes + "]")
      .Raw("leader", p.leaderSet ? Text(LeaderName(p.leader)) : "null")
      .Int("leader_length", p.leaderLength)
      .Raw("trailer", p.trailerSet ? Text(TrailerName(p.trailer)) : "null")
      .Int("trailer_length", p.trailerLength)
      .Real("gap_fog", p.gapFog)
      .Raw("first_shadow", "[" + std::to_string(p.firstShadow) + ", " + Number(p.firstShadowDensity) + "]")
      .Raw("image_rows", "[" + Number(p.imageTop) + ", " + Number(p.imageBottom) + "]")
      .Int("air_lead", p.airLead)
      .Int("air_trail", p.airTrail)
      .Str("images", p.imageFolder)
      .Raw("layouts", layouts + "]")
      .Bool("doubled", p.doubled)
      .Bool("raw", p.raw)
      .Int("window_start", p.windowStart)
      .Int("window_end", p.windowEnd)
      .Int("raw_air_lead", p.rawAirLead)
      .Int("raw_air_trail", p.rawAirTrail)
      .Int("flat_frames", p.flatFrames);
  return o.Close();
}

}  // namespace

std::string TruthJson(const RollPlan& plan, const RawTruth* raw) {
  const SynthParams& p = plan.Params();
  const FilmLook& look = plan.Look();
  const auto& frames = plan.Frames();
  // Positions and sizes are given in the files' columns and rows: a doubled roll's are twice the roll's own.
  const int s = p.doubled ? 2 : 1;
  // Scales a plan coordinate and formats it. For example, a left edge of 1500 on a doubled roll is
  // written as "3000".
  const auto at = [s](long long value) { return std::to_string(value * s); };

  std::string frameList = "[";
  for (size_t i = 0; i < frames.size(); ++i) {
    const PlannedFrame& f = frames[i];
    // A frame's pitch is the distance from its exposed left edge to the next frame's. For example,
    // lefts of 100 and 1180 give a pitch of 1080. The last frame has no next frame, so it takes
    // the nominal pitch.
    const int pitch = i + 1 < frames.size() ? frames[i + 1].left - f.left : plan.NominalPitch();
    // Each frame is written on one line at four spaces, built directly rather than through
    // JsonObject. The visible edges are written as left/right and the exposed edges as
    // exposed_left/exposed_right. Blur and weave are scaled like positions; exposure and skew are
    // not.
    frameList += std::string(i ? "," : "") + "\n    {\"index\": " + std::to_string(f.index) +
                 ", \"left\": " + at(f.visibleLeft) + ", \"right\": " + at(f.visibleRight) +
                 ", \"exposed_left\": " + at(f.left) + ", \"exposed_right\": " + at(f.right) +
                 ", \"pitch\": " + at(pitch) + ", \"class\": " + Text(ClassName(f.frameClass)) +
                 ", \"camera\": " + Text(CameraTypeName(f.camera)) + ", \"partial\": " + (f.partial ? "true" : "false") +
                 ", \"exposure\": " + Number(f.exposure) + ", \"weave\": " + at(f.weave) +
                 ", \"skew\": " + Number(f.skew) + ", \"blur\": " + Number(f.blur * s) + "}";
  }
  // Closes at two spaces so the bracket lines up with the "frames" key.
  frameList += "\n  ]";
  std::string gapList = "[";
  // Each gap is written as a pair of scaled start and end positions.
  for (size_t i = 0; i < plan.Gaps().size(); ++i) {
    gapList += std::string(i ? ", " : "") + "[" + at(plan.Gaps()[i][0]) + ", " + at(plan.Gaps()[i][1]) + "]";
  }
  gapList += "]";
  std::string files = "{";
  // Maps each requested layout's name to the file it is written to.
  for (size_t i = 0; i < p.layouts.size(); ++i) {
    files += std::string(i ? ", " : "") + Text(LayoutName(p.layouts[i])) + ": " + Text(LayoutFileName(p.layouts[i]));
  }
  files += "}";
  // PerfRows is read at indexes 0 to 3 only when sprockets are not None, giving two pairs of rows.
  // Without sprockets, the member is an empty array.
  const auto& perf = plan.PerfRows();

  JsonObject o(0);
  o.Str("tool", "synth-roll")
      .Int("version", 1)
      .Int("seed", static_cast<long long>(p.seed))
      .Raw("parameters", ParamsJson(p))
      .Str("film_type", FilmColorName(p.film))
      .Int("film_color", FilmColorValue(p.film))
      .Str("camera_type", CameraTypeName(p.camera))
      .Int("scale", s)
      .Int("width", plan.Width() * s)
      .Int("height", plan.Height() * s)
      .Int("nominal_pitch", plan.NominalPitch() * s)
      .Int("mask_width", plan.NominalMask() * s)
      .Int("gap_width", plan.NominalGap() * s)
      .Real("stock", plan.Stock())
      .Raw("base_color", Triple(look.base))
      .Raw("air_color", Triple(look.air))
      .Real("air_ir", look.airIr)
      .Int("film_start", plan.FilmStart() * s)
      .Int("film_end", plan.FilmEnd() * s)
      .Str("leader", LeaderName(plan.Leader()))
      .Int("leader_end", plan.LeaderEnd() * s)
      .Str("trailer", TrailerName(plan.Trailer()))
      .Int("trailer_start", plan.TrailerStart() * s)
      .Int("image_top", plan.ImageTop() * s)
      .Int("image_bottom", plan.ImageBottom() * s)
      .Raw("sprocket_rows", p.sprockets == SprocketMode::None
                                ? std::string("[]")
                                : "[[" + at(perf[0]) + ", " + at(perf[1]) + "], [" + at(perf[2]) + ", " +
                                      at(perf[3]) + "]]")
      .Raw("files", files)
      .Raw("frames", frameList)
      .Raw("gaps", gapList);
  // The raw object appears only when a raw recording exists, and its readout figures are written
  // unscaled. readout_bytes counts eight bytes per pixel, so 1000 pixels give readouts of 8000
  // bytes.
  if (raw) {
    JsonObject r(2);
    r.Str("file", "raw-sensor.bin")
        .Int("pixels", raw->pixels)
        .Int("window_start", raw->windowStart)
        .Int("window_end", raw->windowEnd)
        .Int("readouts", raw->readouts)
        .Int("readout_bytes", raw->pixels * 8)
        .Int("lines", raw->lines)
        .Int("line_offset", raw->lineOffset)
        .Int("film_start_readout", raw->filmStartReadout)
        .Int("film_end_readout", raw->filmEndReadout)
        .Int("film_detected_readout", raw->filmDetected)
        .Int("film_ended_readout", raw->filmEnded)
        .Real("baseline", raw->baseline)
        .Int("air_brightness", raw->airBrightness)
        .Int("darkest_film_brightness", raw->filmBrightness)
        .Int("flat_frames", raw->flatFrames)
        .Raw("gain_mean_gbr", Triple(raw->gainMean));
    o.Raw("raw", r.Close());
  }
  // The text ends with a newline after the closing brace.
  return o.Close() + "\n";
}
