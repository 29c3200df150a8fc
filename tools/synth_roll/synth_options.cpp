/*
 * Parses synth-roll's command line through one table of option specs, which also drives the help
 * text. Tokenize maps each argument to its spec and value. ParseSynthCommand finds --corpus and
 * --case, puts the named case's tokens before the command line's, settles the difficulty, resets
 * the parameters to that difficulty's defaults and then applies every token in order. Because
 * tokens apply in order, a later option overrides an earlier one and the command line overrides
 * its corpus case. ReadCorpus loads the list of cases from a JSON file.
 */
#include "tools/synth_roll/synth_options.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "base/file.h"

namespace {

template <typename Number>
Number ToNumber(const std::string& name, const std::string& text) {
  Number value{};
  // from_chars must consume the whole text, so "12x", " 12", "+12", an empty value and a number
  // outside Number's range are all refused.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::invalid_argument("--" + name + " needs " + (std::is_integral_v<Number> ? "a whole number" : "a number") +
                                ", got \"" + text + "\"");
  }
  return value;
}

// The option name goes into the message, which then reads like: --frames needs a whole number, got
// "x".
int ToInt(const std::string& name, const std::string& text) { return ToNumber<int>(name, text); }
double ToReal(const std::string& name, const std::string& text) { return ToNumber<double>(name, text); }

struct OptionSpec {
  const char* name;
  const char* value;  // placeholder of the value, or null for a switch
  const char* help;
  // Writes the parsed value into the command; a switch is handed an empty string.
  std::function<void(SynthCommand&, const std::string&)> apply;
};

const std::vector<OptionSpec>& Options() {
  using C = SynthCommand;
  using S = const std::string&;
  // Built once on the first call and returned by reference, so the OptionSpec pointers that
  // Tokenize hands out stay valid for the rest of the program; the table's order is the order of
  // the help text.
  static const std::vector<OptionSpec> kOptions = {
      {"help", nullptr, "print this text and exit", [](C& c, S) { c.help = true; }},
      {"out", "DIR", "folder for the files (created when missing)", [](C& c, S v) { c.outFolder = v; }},
      {"corpus", "FILE", "corpus file of named rolls", [](C& c, S v) { c.corpusPath = v; }},
      {"case", "NAME", "take the arguments of this corpus case first", [](C& c, S v) { c.caseName = v; }},
      {"list", nullptr, "list the corpus cases (name and set) and exit", [](C& c, S) { c.list = true; }},
      {"list-set", "SET", "list only the cases of this set (ci, bench)",
       [](C& c, S v) { c.list = true, c.listSet = v; }},
      {"seed", "N", "seed of every random choice (default 1); same seed, same bytes",
       [](C& c, S v) { c.params.seed = static_cast<uint64_t>(ToInt("seed", v)); }},
      {"difficulty", "D", "easy, typical or hard: defaults of the imperfections below (default typical)",
       [](C& c, S v) { c.params.difficulty = ParseDifficulty(v); }},
      {"film", "TYPE", "negative, reversal, bw or bwc41 (default negative)",
       [](C& c, S v) { c.params.film = ParseFilm(v); }},
      {"camera", "TYPE", "standard (pitch 3000), half (1500), panoramic (5300) or mixed (default standard)",
       [](C& c, S v) { c.params.camera = ParseCamera(v); }},
      {"mix", "LIST", "cameras of a mixed roll, switched in runs of 2 to 5 frames (default standard,panoramic)",
       [](C& c, S v) {
         // Clearing first makes a repeated --mix replace the list, so a --mix on the command line
         // replaces the corpus case's list rather than adding to it.
         c.params.mix.clear();
         for (const auto& item : SplitCommaList(v)) c.params.mix.push_back(ParseCamera(item));
       }},
      {"frames", "N", "number of frames (default 36)", [](C& c, S v) { c.params.frames = ToInt("frames", v); }},
      {"height", "H", "rows across the film: 2000 (the CCD window), at least 500 (default 2000)",
       [](C& c, S v) { c.params.height = ToInt("height", v); }},
      {"pitch", "N", "nominal frame pitch in columns, e.g. 1799, 1800, 4500, 4501 (default: the camera's)",
       [](C& c, S v) { c.params.pitch = ToInt("pitch", v); }},
      {"mask", "N", "exposed frame width in columns (default: pitch minus gap)",
       [](C& c, S v) { c.params.mask = ToInt("mask", v); }},
      {"gap", "N", "nominal gap between frames in columns (default: the camera's 200, or 120 for half frames, "
                   "times 0.6 to 1.8 drawn from the seed)",
       [](C& c, S v) { c.params.gap = ToInt("gap", v); }},
      {"gap-jitter", "N", "per-frame gap variation, columns either way (easy 20, typical 60, hard 100)",
       [](C& c, S v) { c.params.gapJitter = ToInt("gap-jitter", v); }},
      {"touching", "N", "frame pairs with no gap between them (hard 1)",
       [](C& c, S v) { c.params.touching = ToInt("touching", v); }},
      {"overlapping", "N", "frame pairs whose exposures overlap by 40 to 150 columns (hard 1)",
       [](C& c, S v) { c.params.overlapping = ToInt("overlapping", v); }},
      {"drift-linear", "F", "relative pitch change over the roll (typical 0.01, hard 0.02)",
       [](C& c, S v) { c.params.driftLinear = ToReal("drift-linear", v); }},
      {"drift-quadratic", "F", "relative pitch change growing with the square of the position (typical 0.005)",
       [](C& c, S v) { c.params.driftQuadratic = ToReal("drift-quadratic", v); }},
      {"weave", "N", "vertical frame offset, rows either way (easy 2, typical 8, hard 15)",
       [](C& c, S v) { c.params.weave = ToInt("weave", v); }},
      {"skew", "F", "frame edge slope, columns per row either way (typical 0.001)",
       [](C& c, S v) { c.params.skew = ToReal("skew", v); }},
      {"edge-blur", "F", "width of the frame edge ramp in columns (typical 3)",
       [](C& c, S v) { c.params.edgeBlur = ToReal("edge-blur", v); }},
      {"grain", "F", "density grain amplitude, rising with density (typical 0.02)",
       [](C& c, S v) { c.params.grain = ToReal("grain", v); }},
      {"flicker", "F", "relative LED flicker per scan line or readout (typical 0.002)",
       [](C& c, S v) { c.params.flicker = ToReal("flicker", v); }},
      {"noise", "F", "sensor noise scale, 0 for none (default 1)",
       [](C& c, S v) { c.params.noise = ToReal("noise", v); }},
      {"stock", "F", "film-base variation of the stock, -0.2 to 0.2 (default drawn from the seed)",
       [](C& c, S v) { c.params.stock = ToReal("stock", v), c.params.stockSet = true; }},
      {"dust", "N", "dust specks and fibres (typical 30)", [](C& c, S v) { c.params.dust = ToInt("dust", v); }},
      {"scratches", "N", "long scratches along the film (typical 1)",
       [](C& c, S v) { c.params.scratches = ToInt("scratches", v); }},
      {"sprockets", "MODE", "none, outside (outside the detector's profile rows) or inside (hard)",
       [](C& c, S v) { c.params.sprockets = ParseSprockets(v); }},
      {"classes", "LIST", "frame classes cycled over the frames: normal, thin, dense, low_variance, blank, "
                          "dark_slide (default drawn by difficulty)",
       [](C& c, S v) {
         // Cleared first for the same reason as --mix: the last --classes given is the whole list.
         c.params.classes.clear();
         for (const auto& item : SplitCommaList(v)) c.params.classes.push_back(ParseClass(item));
       }},
      {"leader", "KIND", "clear, fogged or cut (inside a frame) (default drawn by difficulty)",
       [](C& c, S v) { c.params.leader = ParseLeader(v), c.params.leaderSet = true; }},
      {"leader-length", "N", "film before the first frame, columns (default 600)",
       [](C& c, S v) { c.params.leaderLength = ToInt("leader-length", v); }},
      {"trailer", "KIND", "clear, short (at most 150 columns), fogged or cut (default drawn by difficulty)",
       [](C& c, S v) { c.params.trailer = ParseTrailer(v), c.params.trailerSet = true; }},
      {"trailer-length", "N", "film after the last frame, columns (default 800)",
       [](C& c, S v) { c.params.trailerLength = ToInt("trailer-length", v); }},
      {"gap-fog", "F", "fog of the gaps between frames, 0 to 1 of a fogged leader's: flare or light leaks that "
                       "weaken the gaps (default 0)",
       [](C& c, S v) { c.params.gapFog = ToReal("gap-fog", v); }},
      {"first-shadow", "W,D", "a deep shadow over the first frame's W left columns, D density above the base "
                              "and hardly textured, as a thin picture of a dark scene (default none)",
       [](C& c, S v) {
         // Exactly two comma-separated items: the width must be a whole number, the density may be
         // fractional, and both report errors under --first-shadow.
         const auto items = SplitCommaList(v);
         if (items.size() != 2) throw std::invalid_argument("--first-shadow needs WIDTH,DENSITY");
         c.params.firstShadow = ToInt("first-shadow", items[0]);
         c.params.firstShadowDensity = ToReal("first-shadow", items[1]);
       }},
      {"image-rows", "T,B", "rows of the exposed area as shares of the height; 0.02,0.98 when the rows hold "
                            "little but the pictures (default 0.13,0.87)",
       [](C& c, S v) {
         // Both shares are read as reals, top first: "0.02,0.98" sets the top to 0.02 and the
         // bottom to 0.98.
         const auto items = SplitCommaList(v);
         if (items.size() != 2) throw std::invalid_argument("--image-rows needs TOP,BOTTOM");
         c.params.imageTop = ToReal("image-rows", items[0]), c.params.imageBottom = ToReal("image-rows", items[1]);
       }},
      {"air-lead", "N", "columns of air before the film in the TIFF files (default 0)",
       [](C& c, S v) { c.params.airLead = ToInt("air-lead", v); }},
      {"air-trail", "N", "columns of air after the film in the TIFF files (default 0)",
       [](C& c, S v) { c.params.airTrail = ToInt("air-trail", v); }},
      {"images", "DIR", "photographs (PPM, PGM, TIFF) to expose instead of procedural scenes",
       [](C& c, S v) { c.params.imageFolder = v; }},
      {"layouts", "LIST", "TIFF layouts: scan-rgb, scan-rgbi, film-rgb, film-be, film-planar, all, none "
                          "(default scan-rgb)",
       [](C& c, S v) { c.params.layouts = ParseLayouts(v); }},
      {"doubled", nullptr, "write the TIFF layouts as doubled output (\"--2x\") records them: each pixel twice "
                           "across the film, two lines per column along it; truth.json in their columns and rows",
       [](C& c, S) { c.params.doubled = true; }},
      {"raw", nullptr, "also write the raw sensor recording and its calibration files",
       [](C& c, S) { c.params.raw = true; }},
      {"ccd-window", "S,E", "CCD window of the raw recording; E - S must equal --height (default 21,2021)",
       [](C& c, S v) {
         const auto items = SplitCommaList(v);
         // START and END are read as whole numbers, in that order.
         if (items.size() != 2) throw std::invalid_argument("--ccd-window needs START,END");
         c.params.windowStart = ToInt("ccd-window", items[0]), c.params.windowEnd = ToInt("ccd-window", items[1]);
       }},
      {"raw-air-lead", "N", "readouts of air before the film in the raw recording (default 200)",
       [](C& c, S v) { c.params.rawAirLead = ToInt("raw-air-lead", v); }},
      {"raw-air-trail", "N", "readouts of air after the film in the raw recording (default 700)",
       [](C& c, S v) { c.params.rawAirTrail = ToInt("raw-air-trail", v); }},
      {"flat-frames", "N", "flat-field transfers in calibration.bin, 1 to 100 (default 100)",
       [](C& c, S v) { c.params.flatFrames = ToInt("flat-frames", v); }},
      {"threads", "N", "rendering threads (default 4); the output does not depend on it",
       [](C& c, S v) { c.params.threads = ToInt("threads", v); }},
  };
  return kOptions;
}

// An exact, case-sensitive match over the table; a name that is not in it gives null, which
// Tokenize reports as an unknown option.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : Options()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Splits "--name=value" and "--name value" into pairs.
std::vector<std::pair<const OptionSpec*, std::string>> Tokenize(const std::vector<std::string>& args) {
  std::vector<std::pair<const OptionSpec*, std::string>> result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-h" is the only short form and the only argument taken without a leading "--"; anything
    // else, a bare value included, is refused.
    if (arg == "-h") {
      result.push_back({FindOption("help"), ""});
      continue;
    }
    if (arg.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument \"" + arg + "\"");
    const size_t equals = arg.find('=');
    // The name runs from after "--" to the first '=', so "--seed=5" gives "seed" and the value
    // "5"; the value may hold further '=' signs.
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* spec = FindOption(name);
    if (!spec) throw std::invalid_argument("unknown option --" + name + " (see --help)");
    std::string value;
    if (equals != std::string::npos) {
      // A switch given a value, such as "--raw=1", is refused.
      if (!spec->value) throw std::invalid_argument("--" + name + " takes no value");
      value = arg.substr(equals + 1);
    } else if (spec->value) {
      if (i + 1 >= args.size()) throw std::invalid_argument("--" + name + " needs a value");
      value = args[++i];
    }
    result.push_back({spec, value});
  }
  return result;
}

}  // namespace

SynthCommand ParseSynthCommand(const std::vector<std::string>& args) {
  SynthCommand command;
  auto tokens = Tokenize(args);
  // This pass only locates --corpus and --case on the command line; when either appears more than
  // once, the last one counts.
  for (const auto& [spec, value] : tokens) {
    if (spec->name == std::string("corpus")) command.corpusPath = value;
    if (spec->name == std::string("case")) command.caseName = value;
  }
  if (!command.caseName.empty()) {
    if (command.corpusPath.empty()) throw std::invalid_argument("--case needs --corpus");
    bool found = false;
    // Cases are searched in file order and the first with the name wins; ReadCorpus throws for an
    // unreadable or malformed corpus.
    for (const CorpusCase& c : ReadCorpus(command.corpusPath)) {
      if (c.name != command.caseName) continue;
      auto caseTokens = Tokenize(c.args);
      // Inserting the case's tokens in front makes the command line's own options apply after them
      // and override them.
      tokens.insert(tokens.begin(), caseTokens.begin(), caseTokens.end());
      found = true;
      break;
    }
    if (!found) throw std::invalid_argument("no case \"" + command.caseName + "\" in " + command.corpusPath);
  }
  // The difficulty sets the defaults that every other option then overrides, wherever it stands.
  Difficulty difficulty = Difficulty::Typical;
  // The last --difficulty wins, and because the case's tokens come first, one on the command line
  // beats one in the case.
  for (const auto& [spec, value] : tokens) {
    if (spec->name == std::string("difficulty")) difficulty = ParseDifficulty(value);
  }
  // Taking the difficulty's defaults before any option is applied lets "--grain 0.05 --difficulty
  // hard" keep that grain.
  command.params = ParamsForDifficulty(difficulty);
  // Tokens apply in order, so for an option given twice the later value stays; --corpus, --case
  // and --difficulty are applied again here as ordinary options.
  for (const auto& [spec, value] : tokens) spec->apply(command, value);
  // --help and the list options need no output folder; every other run must name one.
  if (!command.help && !command.list && command.outFolder.empty()) {
    throw std::invalid_argument("--out is required (see --help)");
  }
  return command;
}

std::string SynthHelpText() {
  std::string text =
      "synth-roll: synthetic film rolls with ground truth, for testing frame detection, the capture road and the\n"
      "save pipeline.\n\n"
      "Usage: synth-roll --out DIR [options]\n"
      "       synth-roll --corpus FILE --case NAME --out DIR [options]\n"
      "       synth-roll --corpus FILE --list\n\n"
      "Columns run along the film (one per scan line), rows across it. Writes the TIFF layouts asked for\n"
      "(roll-<layout>.tif), truth.json, and with --raw raw-sensor.bin, raw-sensor.json, dark.bin, calibration.bin\n"
      "and calibration.json. Options (--name VALUE or --name=VALUE):\n\n";
  // Each line puts "--name VALUE" in a 24-character column; a longer left part is followed by a
  // line break and the help indented to that column, so every help text starts at the same place.
  for (const OptionSpec& spec : Options()) {
    std::string left = std::string("  --") + spec.name + (spec.value ? std::string(" ") + spec.value : "");
    if (left.size() < 24) left.resize(24, ' ');
    else left += "\n" + std::string(24, ' ');
    text += left + spec.help + "\n";
  }
  return text;
}

std::vector<CorpusCase> ReadCorpus(const std::string& path) {
  std::string text;
  try {
    text = ReadFileText(path);
  } catch (const std::exception&) {
    throw std::runtime_error("Bad corpus file: cannot open " + path);
  }
  // Parsing without exceptions turns invalid JSON into a discarded value, reported with the same
  // message as a missing "cases" array.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("cases") || !json["cases"].is_array()) {
    throw std::runtime_error("Bad corpus file: " + path + " has no \"cases\" array");
  }
  std::vector<CorpusCase> cases;
  for (const auto& item : json["cases"]) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("args") ||
        !item["args"].is_array()) {
      throw std::runtime_error("Bad corpus file: " + path + " has a case without name or args");
    }
    CorpusCase c;
    c.name = item["name"].get<std::string>();
    // "set" is optional and empty when absent; "name" and "args" are required.
    c.set = item.value("set", "");
    // Every argument must be a text; the arguments keep their file order, as they would stand on a
    // command line.
    for (const auto& arg : item["args"]) {
      if (!arg.is_string()) throw std::runtime_error("Bad corpus file: a non-text argument in case " + c.name);
      c.args.push_back(arg.get<std::string>());
    }
    // Cases with the same name are all kept; ParseSynthCommand uses the first one.
    cases.push_back(std::move(c));
  }
  return cases;
}
