// Tests of the roll synthesiser: its files are read back with libtiff, tiffinfo and tiffdump, and its raw recording
// with a small reader written here from the recorder's and the replay's rules (not with the program's drivers).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Without SYNTH_ROLL the shell looks synth-roll up on PATH.
std::string ToolPath() {
  const char* path = std::getenv("SYNTH_ROLL");
  return path ? path : "synth-roll";
}

// The default is relative, so it resolves against the working directory.
std::string CorpusPath() {
  const char* path = std::getenv("SYNTH_CORPUS_PATH");
  return path ? path : "tools/synth_roll/corpus.json";
}

struct RunResult {
  int exitCode = -1;
  std::string output;
};

// Runs through the shell with standard error merged into the output, so checks can find error
// messages; exitCode stays -1 when the pipe cannot be opened or the process did not exit normally.
RunResult RunCommand(const std::string& commandLine) {
  RunResult result;
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The tool path is single-quoted so spaces in it survive the shell.
RunResult Synth(const std::string& args) { return RunCommand("'" + ToolPath() + "' " + args); }

// A fresh folder per test, removed afterwards.
class SynthRollTest : public ::testing::Test {
 protected:

  // An empty sub gives the test's folder itself.
  std::string Dir(const std::string& sub = "") const { return (sub.empty() ? dir_ : dir_ / sub).string(); }

  // Runs synth-roll into Dir(sub) and parses the truth.json it wrote; a failed run is reported
  // first, and parsing a missing file then throws.
  json Make(const std::string& sub, const std::string& args) {
    const RunResult r = Synth("--out '" + Dir(sub) + "' " + args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(Dir(sub) + "/truth.json");
    return json::parse(in);
  }

  TestSupport::TempFolder temp_;
  // temp_ is declared before dir_, so it is constructed first and dir_ copies an existing path.
  fs::path dir_ = temp_.Dir();
};

// Pixels of a TIFF through libtiff: samples in file order, rows after rows (planes after planes when separate).
struct TiffImage {
  // These are TIFF dimensions: in scan-order layouts a TIFF row is a roll column.
  uint32_t width = 0, length = 0;
  uint16_t samples = 0, bits = 0, planar = 0;
  std::vector<uint16_t> data;
  uint16_t At(uint32_t row, uint32_t column, int sample) const {
    // Separate planes: plane, then row, then column; e.g. in a 10 x 4 image sample 2 of row 1,
    // column 3 is at (2 * 4 + 1) * 10 + 3 = 93.
    if (planar == PLANARCONFIG_SEPARATE) return data[(static_cast<size_t>(sample) * length + row) * width + column];
    // Chunky: e.g. with 3 samples, sample 2 of row 1, column 3 in a 10-wide image is at (1 * 10 +
    // 3) * 3 + 2 = 41.
    return data[(static_cast<size_t>(row) * width + column) * samples + static_cast<size_t>(sample)];
  }
};

TiffImage ReadTiff(const std::string& path) {
  TiffImage image;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // A file that cannot be opened gives an empty image, which the callers' size checks then catch.
  if (!tif) return image;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.length);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &image.bits);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &image.planar);
  const int planes = image.planar == PLANARCONFIG_SEPARATE ? image.samples : 1;
  // A scanline holds one sample per column for a separate plane, or all samples per column when
  // chunky.
  const size_t perRow = static_cast<size_t>(image.width) * (planes == 1 ? image.samples : 1);
  image.data.resize(perRow * image.length * planes);
  for (int plane = 0; plane < planes; ++plane) {
    for (uint32_t row = 0; row < image.length; ++row) {
      // Each row of each plane is read into its own slot, so the data's order matches At.
      TIFFReadScanline(tif, &image.data[(static_cast<size_t>(plane) * image.length + row) * perRow], row,
                       static_cast<uint16_t>(plane));
    }
  }
  TIFFClose(tif);
  return image;
}

// Mean R, G, B of every strip column over the rows the frame detector profiles (a tenth trimmed at each side).
std::vector<std::array<double, 3>> ColumnMeans(const TiffImage& scanOrder) {
  // In scan order a TIFF row runs across the film, so the TIFF width is the roll height; e.g. a
  // height of 500 trims 50 rows on each side and averages rows 50 to 449.
  const uint32_t height = scanOrder.width, trim = height / 10;
  std::vector<std::array<double, 3>> means(scanOrder.length);
  for (uint32_t x = 0; x < scanOrder.length; ++x) {
    std::array<double, 3> sum{};
    for (uint32_t y = trim; y < height - trim; ++y) {
      for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += scanOrder.At(x, y, c);
    }
    // In that example each sum is divided by 400.
    for (double& s : sum) s /= height - 2 * trim;
    means[x] = sum;
  }
  return means;
}

// An unweighted mean of the three channels.
double Brightness(const std::array<double, 3>& rgb) { return (rgb[0] + rgb[1] + rgb[2]) / 3.0; }

std::string Sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last partial read is hashed too, through gcount.
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Lowercase hex, two digits per digest byte.
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::map<std::string, std::string> FolderChecksums(const std::string& folder) {
  std::map<std::string, std::string> sums;
  // Keyed by file name only, so folders made with different paths compare equal when their files
  // match.
  for (const auto& entry : fs::directory_iterator(folder)) sums[entry.path().filename().string()] = Sha256(entry.path().string());
  return sums;
}

// ---------------------------------------------------------------------------------------------------------------
// Command line

TEST_F(SynthRollTest, HelpDocumentsEveryOptionAndBadArgumentsFail) {
  const RunResult help = Synth("--help");
  EXPECT_EQ(help.exitCode, 0);
  // Each option must appear somewhere in the help text.
  for (const char* option : {"--out", "--seed", "--film", "--camera", "--height", "--pitch", "--classes", "--leader",
                             "--trailer", "--sprockets", "--layouts", "--doubled", "--raw", "--ccd-window", "--images",
                             "--corpus"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
  const RunResult unknown = Synth("--out '" + Dir("x") + "' --colour red");
  // Bad arguments exit with status 2; a failure while making the roll, such as an unreadable
  // image, exits with 1.
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.output.find("unknown option --colour"), std::string::npos) << unknown.output;
  const RunResult badFilm = Synth("--out '" + Dir("x") + "' --film sepia");
  EXPECT_EQ(badFilm.exitCode, 2);
  EXPECT_NE(badFilm.output.find("unknown film: sepia"), std::string::npos) << badFilm.output;
  const RunResult noImages = Synth("--out '" + Dir("x") + "' --height 500 --frames 1 --images '" + Dir() + "'");
  EXPECT_EQ(noImages.exitCode, 1);
  EXPECT_NE(noImages.output.find("Cannot read image"), std::string::npos) << noImages.output;
}

TEST_F(SynthRollTest, CorpusListsItsCasesAndACaseCanBeOverridden) {
  const RunResult list = Synth("--corpus '" + CorpusPath() + "' --list-set ci");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  // Listing lines read "name set"; the ci set must leave out every bench case.
  EXPECT_NE(list.output.find("ci-raw-short ci"), std::string::npos);
  EXPECT_EQ(list.output.find("bench-"), std::string::npos);
  const RunResult all = Synth("--corpus '" + CorpusPath() + "' --list");
  EXPECT_NE(all.output.find("bench-bwc41-mixed-hard bench"), std::string::npos);
  // The command line comes after the case's arguments and wins.
  const json truth = Make("case", "--corpus '" + CorpusPath() + "' --case ci-negative-panoramic --frames 2");
  EXPECT_EQ(truth["seed"], 1006);
  EXPECT_EQ(truth["camera_type"], "Panoramic");
  EXPECT_EQ(truth["frames"].size(), 2u);
}

// ---------------------------------------------------------------------------------------------------------------
// Layouts: what independent tools read in each file

struct LayoutCase {
  std::string layout;
  bool scanOrder;
  int samples;
  bool bigEndian;
  bool planar;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.layout; }

class SynthRollLayoutTest : public SynthRollTest, public ::testing::WithParamInterface<LayoutCase> {};

// Returns the text after label up to the next space or newline, e.g. "Image Width: 500 Image
// Length: 4000" with "Image Width: " gives "500"; an absent label gives "".
std::string TiffinfoField(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const size_t end = text.find_first_of(" \n", at + label.size());
  return text.substr(at + label.size(), end - at - label.size());
}

TEST_P(SynthRollLayoutTest, ToolsReadTheLayoutAndItHoldsTheSamePixels) {
  const LayoutCase& c = GetParam();
  // scan-rgb is always written as the reference the other layout is compared with.
  const json truth = Make("roll", "--seed 5 --height 500 --frames 2 --difficulty easy --layouts scan-rgb," + c.layout);
  const std::string path = Dir("roll") + "/roll-" + c.layout + ".tif";
  EXPECT_EQ(truth["files"][c.layout], "roll-" + c.layout + ".tif");
  const int columns = truth["width"], rows = truth["height"];

  const RunResult info = RunCommand("tiffinfo '" + path + "'");
  ASSERT_EQ(info.exitCode, 0) << info.output;
  // Scan-order layouts hold one roll column per TIFF row, so their TIFF width is the roll height.
  EXPECT_EQ(TiffinfoField(info.output, "Image Width: "), std::to_string(c.scanOrder ? rows : columns));
  EXPECT_EQ(TiffinfoField(info.output, "Image Length: "), std::to_string(c.scanOrder ? columns : rows));
  EXPECT_EQ(TiffinfoField(info.output, "Bits/Sample: "), "16");
  EXPECT_EQ(TiffinfoField(info.output, "Samples/Pixel: "), std::to_string(c.samples));
  EXPECT_NE(info.output.find(c.planar ? "separate image planes" : "single image plane"), std::string::npos);
  EXPECT_NE(info.output.find("Compression Scheme: None"), std::string::npos);
  const RunResult dump = RunCommand("tiffdump '" + path + "'");
  // tiffdump prints the file's byte order.
  EXPECT_NE(dump.output.find(c.bigEndian ? "<big-endian>" : "<little-endian>"), std::string::npos) << dump.output;

  const TiffImage reference = ReadTiff(Dir("roll") + "/roll-scan-rgb.tif");
  const TiffImage image = ReadTiff(path);
  // Equal pixel counts, whatever the sample count (4 in scan-rgbi).
  ASSERT_EQ(image.data.size() / image.samples, reference.data.size() / 3);
  size_t differing = 0;
  // Every 7th column and 3rd row, the first three samples only, so an infrared fourth sample is
  // not compared.
  for (int x = 0; x < columns; x += 7) {
    for (int y = 0; y < rows; y += 3) {
      for (int s = 0; s < 3; ++s) {
        const uint16_t want = static_cast<uint16_t>(reference.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y), s) &
                                                    (c.bigEndian ? 0xFFFC : 0xFFFF));
        // Film layouts are indexed by roll row first, then roll column.
        const uint16_t got = c.scanOrder ? image.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y), s)
                                         : image.At(static_cast<uint32_t>(y), static_cast<uint32_t>(x), s);
        differing += want != got;
      }
    }
  }
  EXPECT_EQ(differing, 0u);
}

// Hyphens become underscores, since gtest parameter names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, SynthRollLayoutTest,
                         ::testing::Values(LayoutCase{"scan-rgb", true, 3, false, false},
                                           LayoutCase{"scan-rgbi", true, 4, false, false},
                                           LayoutCase{"film-rgb", false, 3, false, false},
                                           LayoutCase{"film-be", false, 3, true, false},
                                           LayoutCase{"film-planar", false, 3, false, true}),
                         [](const auto& info) {
                           std::string name = info.param.layout;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Doubled output: each layout holds every pixel twice across the film and two lines per column along it whose
// rounded mean is the normal roll's column (as the scanner makes its normal output from the two), and the truth is
// the normal truth in the doubled files' columns and rows.
TEST_F(SynthRollTest, DoubledLayoutsAreTheRollAsDoubledOutputRecordsIt) {
  const std::string args = "--seed 9 --height 500 --frames 2 --difficulty easy --camera half "
                           "--layouts scan-rgb,scan-rgbi,film-rgb,film-planar";
  const json normal = Make("normal", args);
  const json doubled = Make("doubled", args + " --doubled");
  EXPECT_EQ(normal["scale"], 1);
  EXPECT_EQ(doubled["scale"], 2);
  EXPECT_EQ(doubled["parameters"]["doubled"], true);
  for (const char* key : {"width", "height", "nominal_pitch", "mask_width", "gap_width", "film_start", "film_end",
                          "leader_end", "trailer_start", "image_top", "image_bottom"}) {
    // Every length in the truth doubles, as an int comparison.
    EXPECT_EQ(doubled[key], 2 * normal[key].get<int>()) << key;
  }
  ASSERT_EQ(doubled["frames"].size(), normal["frames"].size());
  for (size_t i = 0; i < normal["frames"].size(); ++i) {
    for (const char* key : {"left", "right", "exposed_left", "exposed_right", "pitch", "weave"}) {
      EXPECT_EQ(doubled["frames"][i][key], 2 * normal["frames"][i][key].get<int>()) << key << " of frame " << i;
    }
  }
  const int columns = normal["width"], rows = normal["height"];
  for (const std::string layout : {"scan-rgb", "scan-rgbi", "film-rgb", "film-planar"}) {
    SCOPED_TRACE(layout);
    // rfind with position 0 tests for a prefix.
    const bool scanOrder = layout.rfind("scan", 0) == 0;
    const int samples = layout == "scan-rgbi" ? 4 : 3;
    const TiffImage small = ReadTiff(Dir("normal") + "/roll-" + layout + ".tif");
    const TiffImage large = ReadTiff(Dir("doubled") + "/roll-" + layout + ".tif");
    ASSERT_EQ(large.width, 2 * small.width);
    ASSERT_EQ(large.length, 2 * small.length);
    // Sample s of roll column x, row y in either file.
    const auto at = [&](const TiffImage& image, uint32_t x, uint32_t y, int s) {
      return scanOrder ? image.At(x, y, s) : image.At(y, x, s);
    };
    size_t wrong = 0;
    for (uint32_t x = 0; x < static_cast<uint32_t>(columns); x += 5) {
      for (uint32_t y = 0; y < static_cast<uint32_t>(rows); y += 3) {
        for (int s = 0; s < samples; ++s) {
          // a and b are the two lines of roll column x at doubled row 2y; row 2y + 1 must repeat
          // both.
          const uint16_t a = at(large, 2 * x, 2 * y, s), b = at(large, 2 * x + 1, 2 * y, s);
          wrong += at(large, 2 * x, 2 * y + 1, s) != a || at(large, 2 * x + 1, 2 * y + 1, s) != b;
          // The infrared sample of both lines is the column's own.
          const uint16_t mean = s == 3 ? (a == b ? a : 0) : static_cast<uint16_t>((a + b + 1) / 2);
          wrong += mean != at(small, x, y, s);
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Determinism

TEST_F(SynthRollTest, SameSeedGivesByteIdenticalFilesWhateverTheThreadCount) {
  // The trailing space lets the thread option follow.
  const std::string args = "--seed 11 --height 500 --frames 3 --layouts scan-rgbi,film-be --dust 50 ";
  Make("a", args + "--threads 1");
  Make("b", args + "--threads 4");
  Make("c", "--seed 12 --height 500 --frames 3 --layouts scan-rgbi,film-be --dust 50");
  const auto a = FolderChecksums(Dir("a")), b = FolderChecksums(Dir("b")), c = FolderChecksums(Dir("c"));
  // Two layouts plus truth.json.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a, b);
  // A different seed must change the pixels.
  EXPECT_NE(a.at("roll-scan-rgbi.tif"), c.at("roll-scan-rgbi.tif"));
}

// ---------------------------------------------------------------------------------------------------------------
// Truth against pixels, per film type

struct FilmCase {
  std::string film;
  bool reversal;
};

void PrintTo(const FilmCase& c, std::ostream* os) { *os << c.film; }

class SynthRollFilmTest : public SynthRollTest, public ::testing::WithParamInterface<FilmCase> {};

TEST_P(SynthRollFilmTest, GapsHaveTheBaseColourFramesDoNotAndAirIsBright) {
  const FilmCase& c = GetParam();
  // Clear leader and trailer with 40 columns of air at each end, and no dust or scratches, so
  // column means follow the film alone.
  const json truth = Make("roll", "--seed 21 --film " + c.film + " --height 500 --frames 5 --classes normal " +
                                      "--leader clear --trailer clear --air-lead 40 --air-trail 40 --dust 0 --scratches 0");
  const auto means = ColumnMeans(ReadTiff(Dir("roll") + "/roll-scan-rgb.tif"));
  // One mean per roll column.
  ASSERT_EQ(means.size(), truth["width"].get<size_t>());
  const std::array<double, 3> base = {truth["base_color"][0], truth["base_color"][1], truth["base_color"][2]};
  const std::array<double, 3> air = {truth["air_color"][0], truth["air_color"][1], truth["air_color"][2]};

  // Film types: the negative films' base is below half the air in every channel, reversal base at most 5000.
  for (size_t ch = 0; ch < 3; ++ch) {
    EXPECT_GE(air[ch], 40000.0);
    EXPECT_LT(base[ch], 0.5 * air[ch]);
    if (c.reversal) {
      EXPECT_LE(base[ch], 5000.0);
    }
  }

  auto relativeToBase = [&](int x) {
    double worst = 0;
    // The largest relative deviation from the base over the three channels.
    for (size_t ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(means[static_cast<size_t>(x)][ch] / base[ch] - 1.0));
    return worst;
  };
  // Gap columns (their middle, away from the blurred edges) are film base within 3 %.
  ASSERT_GE(truth["gaps"].size(), 4u);
  for (const auto& gap : truth["gaps"]) {
    const int start = gap[0], end = gap[1];
    // Every 5th column, 15 columns in from each edge of the gap.
    for (int x = start + 15; x < end - 15; x += 5) EXPECT_LT(relativeToBase(x), 0.03) << "gap column " << x;
  }
  // Leader and trailer of clear film too; the air beyond them reads air in every channel.
  EXPECT_LT(relativeToBase(truth["film_start"].get<int>() + 100), 0.03);
  EXPECT_LT(relativeToBase(truth["film_end"].get<int>() - 100), 0.03);
  // Column 5 and the columns 5 before film start and 5 after film end are air.
  for (int x : {5, truth["film_start"].get<int>() - 5, truth["film_end"].get<int>() + 5}) {
    for (size_t ch = 0; ch < 3; ++ch) EXPECT_GE(means[static_cast<size_t>(x)][ch], 40000.0) << "air column " << x;
  }
  // Exposed frames are far from the base: darker on negatives, brighter on slides. The bound above (3 %) is thus
  // not loose: every frame's middle is off by more than 15 %.
  for (const auto& frame : truth["frames"]) {
    const int left = frame["left"], right = frame["right"];
    // The middle column of each frame.
    const double middle = Brightness(means[static_cast<size_t>((left + right) / 2)]);
    const double b = Brightness(base);
    if (c.reversal) {
      EXPECT_GT(middle, 1.15 * b) << "frame " << frame["index"];
    } else {
      EXPECT_LT(middle, 0.85 * b) << "frame " << frame["index"];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Films, SynthRollFilmTest,
                         ::testing::Values(FilmCase{"negative", false}, FilmCase{"reversal", true},
                                           FilmCase{"bw", false}, FilmCase{"bwc41", false}),
                         [](const auto& info) { return info.param.film; });

// ---------------------------------------------------------------------------------------------------------------
// Camera geometry and per-frame truth

struct CameraCase {
  std::string name, args, cameraType;
  int pitch, mask;  // pitch 0: the camera's own, with a gap between minGap and maxGap
  int minGap = 0, maxGap = 0;
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class SynthRollCameraTest : public SynthRollTest, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(SynthRollCameraTest, FramesFollowTheCameraPitchAndGapsSeparateThem) {
  const CameraCase& c = GetParam();
  const json truth = Make("roll", "--seed 31 --height 500 --frames 8 --difficulty easy --layouts none " + c.args);
  EXPECT_EQ(truth["camera_type"], c.cameraType);
  EXPECT_EQ(truth["mask_width"], c.mask);
  const int nominal = truth["nominal_pitch"];
  // Frame pitch is mask width plus gap width in every case.
  EXPECT_EQ(nominal, c.mask + truth["gap_width"].get<int>());
  if (c.pitch > 0) {
    EXPECT_EQ(nominal, c.pitch);
  } else {  // the camera's gap, varied per roll
    EXPECT_GE(truth["gap_width"].get<int>(), c.minGap);
    EXPECT_LE(truth["gap_width"].get<int>(), c.maxGap);
  }
  const auto& frames = truth["frames"];
  ASSERT_EQ(frames.size(), 8u);
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    const int pitch = frames[i]["pitch"];
    EXPECT_NEAR(pitch, nominal, 40) << "frame " << i;  // easy: gaps vary by 20 columns, no drift
    // Each frame is the mask's width within one column.
    EXPECT_NEAR(frames[i]["right"].get<int>() - frames[i]["left"].get<int>(), c.mask, 1);
    const auto& gap = truth["gaps"][i];
    // Each gap runs exactly from one frame's right edge to the next frame's left edge.
    EXPECT_EQ(gap[0], frames[i]["right"]);
    EXPECT_EQ(gap[1], frames[i + 1]["left"]);
  }
  // Leader and trailer end at the first and last frames' outer edges.
  EXPECT_EQ(truth["leader_end"], frames[0]["left"]);
  EXPECT_EQ(truth["trailer_start"], frames[7]["right"]);
}

// Fixed pitches give masks 200 columns narrower, e.g. pitch 1799 with mask 1599; --gap 400 keeps
// the standard mask 2800 and gives pitch 3200.
INSTANTIATE_TEST_SUITE_P(Cameras, SynthRollCameraTest,
                         ::testing::Values(CameraCase{"standard", "--camera standard", "Standard", 0, 2800, 120, 360},
                                           CameraCase{"half", "--camera half", "HalfFrame", 0, 1380, 72, 216},
                                           CameraCase{"panoramic", "--camera panoramic", "Panoramic", 0, 5100, 120, 360},
                                           CameraCase{"gap400", "--gap 400", "Standard", 3200, 2800},
                                           CameraCase{"pitch1799", "--pitch 1799", "Standard", 1799, 1599},
                                           CameraCase{"pitch4501", "--pitch 4501", "Standard", 4501, 4301}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SynthRollTest, HardRollsRecordTouchingOverlappingCutAndClassedFrames) {
  const json truth = Make("roll", "--seed 41 --height 500 --frames 6 --layouts none --touching 1 --overlapping 1 "
                                  "--leader cut --trailer cut --classes blank,thin,dense,low_variance");
  const auto& frames = truth["frames"];
  ASSERT_EQ(frames.size(), 6u);
  // A cut leader and trailer leave the first and last frames partial, running to the film's ends.
  EXPECT_TRUE(frames[0]["partial"].get<bool>());
  EXPECT_TRUE(frames[5]["partial"].get<bool>());
  EXPECT_EQ(frames[0]["left"], truth["film_start"]);
  EXPECT_EQ(frames[5]["right"], truth["film_end"]);
  EXPECT_EQ(truth["trailer_start"], truth["film_end"]);
  // The cut first frame's exposure began before the film does.
  EXPECT_LT(frames[0]["exposed_left"].get<int>(), frames[0]["left"].get<int>());
  int touching = 0, overlapping = 0;
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    // The next frame's exposed left minus this one's exposed right: 0 is touching, negative is
    // overlapping.
    const int gap = frames[i + 1]["exposed_left"].get<int>() - frames[i]["exposed_right"].get<int>();
    touching += gap == 0;
    overlapping += gap < 0;
  }
  EXPECT_EQ(touching, 1);
  EXPECT_EQ(overlapping, 1);
  // Five neighbouring pairs with two of them joined leave three gaps.
  EXPECT_EQ(truth["gaps"].size(), 3u);  // five neighbours, two of them without a gap
  // The classes repeat in the listed order, so frames 4 and 5 start again with blank and thin.
  const char* classes[] = {"blank", "thin", "dense", "low_variance", "blank", "thin"};
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]["class"], classes[i]);
}

TEST_F(SynthRollTest, GapsCanBeFoggedAndPicturesCanFillTheRows) {
  // Fogged gaps: a share of a fogged leader's density over the base (flare between the frames), the leader clear.
  const json fogged = Make("fogged", "--seed 51 --height 500 --frames 5 --classes normal --leader clear "
                                     "--trailer clear --dust 0 --scratches 0 --gap-fog 0.3 --gap-jitter 0 --gap 300");
  const auto means = ColumnMeans(ReadTiff(Dir("fogged") + "/roll-scan-rgb.tif"));
  const double fog[3] = {1.5, 1.7, 1.9};  // a fogged colour-negative leader's density per channel
  for (const auto& gap : fogged["gaps"]) {
    const int middle = (gap[0].get<int>() + gap[1].get<int>()) / 2;
    for (size_t ch = 0; ch < 3; ++ch) {
      // E.g. a red base of 40000 expects 40000 * 10^(-0.45), about 14190, in the gap's middle.
      const double expected = fogged["base_color"][ch].get<double>() * std::pow(10.0, -0.3 * fog[ch]);
      EXPECT_NEAR(means[static_cast<size_t>(middle)][ch] / expected, 1.0, 0.03) << "gap at " << middle;
    }
  }
  const int leader = fogged["film_start"].get<int>() + 100;
  // The clear leader is not fogged and stays at the base in red.
  EXPECT_NEAR(means[static_cast<size_t>(leader)][0] / fogged["base_color"][0].get<double>(), 1.0, 0.03);

  // Pictures over nearly the whole height: rows near the edge of a frame are exposed, where by default they are
  // film base.
  const std::string common = "--seed 52 --height 500 --frames 3 --classes normal --dust 0 --scratches 0 ";
  const json full = Make("full", common + "--image-rows 0.02,0.98 --sprockets none");
  // 0.02 and 0.98 of 500 rows are rows 10 and 490.
  EXPECT_EQ(full["image_top"], 10);
  EXPECT_EQ(full["image_bottom"], 490);
  const json usual = Make("usual", common + "--sprockets none");
  const auto edgeRows = [&](const std::string& sub, const json& truth) {
    const TiffImage image = ReadTiff(Dir(sub) + "/roll-scan-rgb.tif");
    const auto& frame = truth["frames"][1];
    const uint32_t x = static_cast<uint32_t>((frame["left"].get<int>() + frame["right"].get<int>()) / 2);
    double sum = 0;
    // Green samples of rows 20 to 49 at the middle of frame 1, then their mean as a share of the
    // base's green.
    for (uint32_t y = 20; y < 50; ++y) sum += image.At(x, y, 1);
    return sum / 30 / truth["base_color"][1].get<double>();
  };
  // Below 0.85 of the base means these rows were exposed; with default rows they stay base within
  // 3 %.
  EXPECT_LT(edgeRows("full", full), 0.85);
  EXPECT_NEAR(edgeRows("usual", usual), 1.0, 0.03);
  // Sprocket holes cannot lie in the exposed rows.
  const RunResult clash = Synth("--out '" + Dir("clash") + "' --height 500 --frames 2 --image-rows 0.02,0.98");
  // Exposed rows that would reach the sprocket holes are refused.
  EXPECT_NE(clash.exitCode, 0);
  EXPECT_NE(clash.output.find("sprocket"), std::string::npos) << clash.output;
}

TEST_F(SynthRollTest, TheFirstPictureCanOpenOnADeepShadow) {
  // The first frame's 300 left columns lie 0.03 density above the base; the second frame's do not.
  const json truth = Make("shadow", "--seed 53 --height 500 --frames 3 --classes normal --dust 0 --scratches 0 "
                                    "--leader clear --image-rows 0.02,0.98 --sprockets none --first-shadow 300,0.03");
  // The parsed option is echoed in the truth's parameters.
  EXPECT_EQ(truth["parameters"]["first_shadow"], json::parse("[300, 0.03]"));
  const auto means = ColumnMeans(ReadTiff(Dir("shadow") + "/roll-scan-rgb.tif"));
  const auto meanOver = [&](int from, int to) {
    std::array<double, 3> sum{};
    for (int x = from; x < to; ++x) {
      for (size_t c = 0; c < 3; ++c) sum[c] += means[static_cast<size_t>(x)][c] / (to - from);
    }
    return sum;
  };
  const int first = truth["frames"][0]["left"].get<int>(), second = truth["frames"][1]["left"].get<int>();
  const std::array<double, 3> shadow = meanOver(first + 20, first + 200), scene = meanOver(second + 20, second + 200);
  for (size_t c = 0; c < 3; ++c) {
    const double base = truth["base_color"][c].get<double>();
    // 10^(-0.03) is about 0.933, so the shadow passes about 93 % of the base's light.
    EXPECT_NEAR(shadow[c] / (base * std::pow(10.0, -0.03)), 1.0, 0.03) << "channel " << c;
    EXPECT_LT(scene[c] / base, 0.9) << "channel " << c;
  }
  // A width without a density is refused.
  const RunResult bad = Synth("--out '" + Dir("bad") + "' --height 500 --frames 2 --first-shadow 300");
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.output.find("--first-shadow needs WIDTH,DENSITY"), std::string::npos) << bad.output;
}

TEST_F(SynthRollTest, PhotographsBecomeTheFramesScenes) {
  // A 64 x 48 picture: bright sky over dark ground, as a binary PPM.
  fs::create_directories(Dir("photos"));
  std::ofstream ppm(Dir("photos") + "/a.ppm", std::ios::binary);
  // Binary PPM header: magic, width and height, then the maximum value 255.
  ppm << "P6\n64 48\n255\n";
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const char pixel[3] = {static_cast<char>(y < 24 ? 230 : 20), static_cast<char>(y < 24 ? 230 : 60),
                             static_cast<char>(y < 24 ? 250 : 20)};
      ppm.write(pixel, 3);
    }
  }
  ppm.close();
  const json truth = Make("roll", "--seed 51 --height 500 --frames 2 --classes normal --images '" + Dir("photos") + "'");
  EXPECT_EQ(truth["parameters"]["images"], Dir("photos"));
  // On the negative the bright upper half is dense (dark), the dark lower half thin (bright).
  const TiffImage roll = ReadTiff(Dir("roll") + "/roll-scan-rgb.tif");
  const int x = (truth["frames"][0]["left"].get<int>() + truth["frames"][0]["right"].get<int>()) / 2;
  const int top = truth["image_top"], bottom = truth["image_bottom"];
  // At 60 rows inside the picture, green below must exceed three times green above.
  EXPECT_LT(roll.At(static_cast<uint32_t>(x), static_cast<uint32_t>(top + 60), 1) * 3,
            roll.At(static_cast<uint32_t>(x), static_cast<uint32_t>(bottom - 60), 1));
}

// ---------------------------------------------------------------------------------------------------------------
// Raw recording, read back with the recorder's and the replay's rules

uint16_t Word(const std::vector<unsigned char>& bytes, size_t word) {
  // Little-endian 16-bit word number `word`.
  return static_cast<uint16_t>(bytes[2 * word] | (bytes[2 * word + 1] << 8));
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The replay's film detection over the brightness of each readout (numbered from 1); returns (detected, ended).
std::pair<int, int> ReplayFilmEvents(const std::vector<int>& brightness) {
  // State 0 learns a baseline from the first 15 positive readouts and waits for 20 readouts in a
  // row below half of it; state 1 waits for 500 in a row that are bright or, after a bright
  // baseline, near zero. Returns 1-based readout numbers, 0 for an event not reached.
  int state = 0, samples = 0, streak = 0, detected = 0, ended = 0;
  double baseline = 0;
  for (size_t i = 0; i < brightness.size(); ++i) {
    const int b = brightness[i], n = static_cast<int>(i) + 1;
    if (state == 0) {
      if (samples < 15) {
        // A running mean; zero readouts are skipped and do not count toward the 15.
        if (b > 0) baseline = (baseline * samples + b) / (samples + 1), ++samples;
        continue;
      }
      if (baseline <= 0) continue;
      streak = b < 0.5 * baseline ? streak + 1 : 0;
      if (streak == 20) state = 1, streak = 0, detected = n;
    } else if (state == 1) {
      // A reading below 500 also counts toward the end, but only when the baseline is above 1000.
      streak = (b > 0.95 * baseline || (b < 500 && baseline > 1000.0)) ? streak + 1 : 0;
      if (streak == 500) state = 2, ended = n;
    }
  }
  return {detected, ended};
}

TEST_F(SynthRollTest, RawRecordingReplaysToTheRollWithTheBrightnessRuleItsTruthStates) {
  const json truth = Make("roll", "--corpus '" + CorpusPath() + "' --case ci-raw-short --layouts scan-rgb");
  const json& raw = truth["raw"];
  // line_offset is added to a roll column to get its registration line.
  const int p = raw["pixels"], readouts = raw["readouts"], offset = raw["line_offset"];
  // Each readout is 4 * p little-endian words: 3 * p triplet words, pixel i at words 3i to 3i + 2,
  // then p more.
  const size_t readoutBytes = static_cast<size_t>(p) * 8;
  ASSERT_EQ(p, 2000);

  // Sizes: N readouts of P x 8 bytes, and the descriptions say so.
  const auto rawBytes = ReadBytes(Dir("roll") + "/raw-sensor.bin");
  ASSERT_EQ(rawBytes.size(), static_cast<size_t>(readouts) * readoutBytes);
  std::ifstream rawJsonFile(Dir("roll") + "/raw-sensor.json");
  const json rawJson = json::parse(rawJsonFile);
  EXPECT_EQ(rawJson["lines"], readouts);
  EXPECT_EQ(rawJson["bytesPerLine"], 16000);
  EXPECT_EQ(rawJson["width"], 2000);
  EXPECT_EQ(rawJson["format"], "CFA_BGR_triplets_plus_IR");
  std::ifstream calJsonFile(Dir("roll") + "/calibration.json");
  const json calJson = json::parse(calJsonFile);
  const auto flatBytes = ReadBytes(Dir("roll") + "/calibration.bin");
  // Calibration lines are 8192 words each, which the flat loop below uses as its stride.
  EXPECT_EQ(flatBytes.size(), calJson["lines"].get<size_t>() * 16384);
  const auto darkBytes = ReadBytes(Dir("roll") + "/dark.bin");
  // The dark frame holds one triplet per pixel.
  ASSERT_EQ(darkBytes.size(), static_cast<size_t>(p) * 6);

  // The replay's brightness: the mean red sample of pixels 400, 408, ..., 1592, by integer division.
  std::vector<int> brightness(static_cast<size_t>(readouts));
  for (int k = 0; k < readouts; ++k) {
    long long sum = 0;
    // Pixels 400 to 1592 in steps of 8 are (1592 - 400) / 8 + 1 = 150 values of word 3i + 2.
    for (int i = 400; i <= 1592; i += 8) sum += Word(rawBytes, static_cast<size_t>(k) * p * 4 + 3 * i + 2);
    brightness[static_cast<size_t>(k)] = static_cast<int>(sum / 150);
  }
  const auto [detected, ended] = ReplayFilmEvents(brightness);
  EXPECT_EQ(detected, raw["film_detected_readout"]);
  EXPECT_EQ(ended, raw["film_ended_readout"]);
  const int filmStart = raw["film_start_readout"], filmEnd = raw["film_end_readout"];
  EXPECT_GE(detected, filmStart + 19);  // twenty dark readouts after the film arrives
  EXPECT_LE(detected, filmStart + 25);
  EXPECT_EQ(ended, filmEnd + 499);      // five hundred bright ones after it leaves
  // Leader air in every channel at the recorder's air test points; film below half the leader's brightness.
  for (int i : {400, 800, 1200, 1600}) {
    // Words of readout 0, the first in the leader.
    for (int s = 0; s < 3; ++s) EXPECT_GE(Word(rawBytes, static_cast<size_t>(3 * i + s)), 40000) << "pixel " << i;
  }
  // 50 readouts after the film arrives it must read below half the first readout.
  EXPECT_LT(brightness[static_cast<size_t>(filmStart + 50)], 0.5 * brightness[0]);

  // Calibration as the pipeline loads it: dark count 1, flat means over the transfers' first readouts.
  const int flats = calJson["lines"];
  std::vector<double> gain(static_cast<size_t>(p) * 3);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> difference(static_cast<size_t>(p));
    for (int i = 0; i < p; ++i) {
      double flat = 0;
      for (int f = 0; f < flats; ++f) flat += Word(flatBytes, static_cast<size_t>(f) * 8192 + 3 * i + k);
      // Flat mean minus dark, never below 1.
      difference[static_cast<size_t>(i)] = std::max(flat / flats - Word(darkBytes, static_cast<size_t>(3 * i + k)), 1.0);
    }
    double sum = 0;
    // The central 80 %: with p = 2000, pixels 200 to 1799, 1600 values.
    for (int i = p / 10; i <= p - p / 10 - 1; ++i) sum += difference[static_cast<size_t>(i)];
    const double mean = sum / (p - 2 * (p / 10));
    for (int i = 0; i < p; ++i) {
      const double d = difference[static_cast<size_t>(i)];
      // Gain scales each pixel to the central mean; pixels whose difference is 100 or less keep
      // gain 1.
      gain[static_cast<size_t>(i) * 3 + k] = d > 100 ? mean / d : 1.0;
    }
  }
  // Output line m of the registration: R from readout m (and m + 1), G from m + 6 to m + 8, B from m + 14 to m + 16.
  auto line = [&](int m, bool calibrated, int pixel) {
    auto sample = [&](int readout, int at, int k) {
      const double x = Word(rawBytes, static_cast<size_t>(readout) * p * 4 + 3 * at + k);
      // A calibrated sample is rounded to nearest and clamped to the 16-bit range.
      return calibrated ? std::floor(std::clamp(x * gain[static_cast<size_t>(at) * 3 + k] + 0.5, 0.0, 65535.0)) : x;
    };
    // The two other channels come from the neighbour pixel - 1, or pixel 0 at the edge.
    const int j = std::max(pixel - 1, 0);
    auto cut = [](double v) { return static_cast<int>(v + 0.5); };
    // Each channel gets two estimates, each a weighted blend of neighbouring readouts rounded to
    // an integer; their rounded mean is the line's value, e.g. 1000 and 1003 give 1002.
    const int aR = cut(sample(m, pixel, 2)), bR = cut(0.5 * sample(m, pixel, 2) + 0.5 * sample(m + 1, pixel, 2));
    const int aG = cut(0.692 * sample(m + 7, j, 0) + 0.308 * sample(m + 6, j, 0));
    const int bG = cut(0.808 * sample(m + 7, j, 0) + 0.192 * sample(m + 8, j, 0));
    const int aB = cut(0.804 * sample(m + 15, j, 1) + 0.196 * sample(m + 14, j, 1));
    const int bB = cut(0.696 * sample(m + 15, j, 1) + 0.304 * sample(m + 16, j, 1));
    return std::array<int, 3>{(aR + bR + 1) >> 1, (aG + bG + 1) >> 1, (aB + bB + 1) >> 1};
  };

  const TiffImage roll = ReadTiff(Dir("roll") + "/roll-scan-rgb.tif");
  // Calibrated lines give back the roll's columns (line = column + offset): means over the profile rows within
  // 1.5 %, through leader, gaps and frame middles.
  std::vector<int> columns = {truth["film_start"].get<int>() + 100};
  for (const auto& gap : truth["gaps"]) columns.push_back((gap[0].get<int>() + gap[1].get<int>()) / 2);
  for (const auto& frame : truth["frames"]) columns.push_back((frame["left"].get<int>() + frame["right"].get<int>()) / 2);
  for (int column : columns) {
    std::array<double, 3> fromLine{}, fromRoll{};
    // Sensor pixel y is compared with roll row y over the profile rows, 200 to 1799 for p = 2000.
    for (int y = p / 10; y < p - p / 10; ++y) {
      const auto rgb = line(column + offset, true, y);
      for (int s = 0; s < 3; ++s) {
        fromLine[static_cast<size_t>(s)] += rgb[static_cast<size_t>(s)];
        fromRoll[static_cast<size_t>(s)] += roll.At(static_cast<uint32_t>(column), static_cast<uint32_t>(y), s);
      }
    }
    for (size_t s = 0; s < 3; ++s) EXPECT_NEAR(fromLine[s] / fromRoll[s], 1.0, 0.015) << "column " << column;
  }
  // Uncalibrated (a replay started from the window): leader lines are air at every test point, film lines are not.
  for (int m : {10, offset + columns[1]}) {
    bool air = true;
    for (int i : {400, 800, 1200, 1600}) {
      for (int v : line(m, false, i)) air = air && v >= 40000;
    }
    EXPECT_EQ(air, m == 10) << "line " << m;
  }
}

}  // namespace
