/*
 * Loads the A2B0 lut16 transform of an ICC profile file once into process-wide state and applies
 * it, or a CIELAB-to-sRGB conversion, in place to planar 16-bit images. Load reads the file and
 * Parse walks the tag table to the A2B0 tag, checks each table against the file length, and only
 * on full success moves the tables into s_profile and sets s_loaded. ApplyA2B0 reads that state.
 * For each of the 16384 14-bit levels of each input channel it tabulates the grid cell and
 * fraction reached after the input curve. It then interpolates the colour table trilinearly and
 * passes each output through its output curve.
 */
#include "server/icc_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/console.h"
#include "base/decimal_text.h"
#include "base/file.h"
#include "imaging/color_levels.h"
#include "server/printable_text.h"

namespace IccProfile {
namespace {

// A profile of the largest lut16 transform (255 grid points) is about 100 MB; anything larger is not one.
constexpr uint64_t kMaxProfileBytes = uint64_t{256} << 20;
constexpr size_t kHeaderBytes = 132;     // the 128-byte header and the tag count
constexpr size_t kLut16FixedBytes = 52;  // lut16Type up to its input tables

// The tables are held as decoded from big-endian. InCurves and OutCurves hold the R, G and B
// curves one after another, each InEntries or OutEntries long.
struct Profile {
  int Grid = 0;                     // g: grid points per input channel
  int InEntries = 0;                // n
  int OutEntries = 0;               // m
  std::vector<uint16_t> InCurves;   // 3 x n
  std::vector<uint16_t> Clut;       // g^3 x 3, first input varies slowest, outputs interleaved
  std::vector<uint16_t> OutCurves;  // 3 x m
};

// Shared by every call in the process. s_loaded is true only between a successful Parse and
// UnloadForTest.
std::string s_path = kProfilePath;
bool s_loaded = false;
Profile s_profile;

void Log(const std::string& text) { Console::WriteLine("[ICC] " + text); }

// Big-endian fields of the file; the caller has checked that they lie inside it.
uint32_t U32(const std::vector<uint8_t>& d, uint64_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}
uint16_t U16(const std::vector<uint8_t>& d, uint64_t at) { return static_cast<uint16_t>((d[at] << 8) | d[at + 1]); }
std::string Chars(const std::vector<uint8_t>& d, uint64_t at) {
  return PrintableText(std::string_view(reinterpret_cast<const char*>(d.data() + at), 4));
}

// Every table is checked against the file's length before it is read; offsets and sizes come from the file.
void Require(const std::vector<uint8_t>& d, uint64_t at, uint64_t bytes, const char* what) {
  // at is compared first so that d.size() - at cannot wrap. In a 100-byte file, 20 bytes at offset
  // 90 fail and 10 bytes at offset 90 pass.
  if (at > d.size() || bytes > d.size() - at) {
    throw std::runtime_error(std::string("ICC profile truncated: ") + what + " at offset " + std::to_string(at) +
                             " needs " + std::to_string(bytes) + " bytes, the file has " + std::to_string(d.size()));
  }
}

// Advances at past the table, so consecutive calls read tables that lie end to end in the file.
std::vector<uint16_t> ReadTable(const std::vector<uint8_t>& d, uint64_t& at, uint64_t count, const char* what) {
  Require(d, at, count * 2, what);
  std::vector<uint16_t> table(count);
  for (uint64_t i = 0; i < count; ++i) table[i] = U16(d, at + 2 * i);
  at += count * 2;
  return table;
}

// Shows the first, middle and last entries. entries must be at least 1, which Parse checks before
// any call.
std::string CurveText(const uint16_t* curve, int entries) {
  return "[0]=" + std::to_string(curve[0]) + " [mid]=" + std::to_string(curve[entries / 2]) +
         " [end]=" + std::to_string(curve[entries - 1]);
}

bool Parse(const std::vector<uint8_t>& d) {
  if (d.size() < kHeaderBytes) {
    Log("File too small for ICC header");
    return false;
  }
  Log("Profile size=" + std::to_string(U32(d, 0)) + ", signature=" + Chars(d, 36));
  // The tag table follows the 128-byte header: a count at offset 128, then 12-byte entries of
  // signature, offset and size.
  const uint32_t tagCount = U32(d, 128);
  Log(std::to_string(tagCount) + " tags");
  uint64_t a2b0 = 0;
  for (uint64_t k = 0; k < tagCount; ++k) {
    const uint64_t entry = kHeaderBytes + 12 * k;
    // A count larger than the file can hold is not an error: the walk stops at the first entry
    // that would run past the end.
    if (entry + 12 > d.size()) break;
    const uint32_t offset = U32(d, entry + 4);
    Log("  tag '" + Chars(d, entry) + "' offset=" + std::to_string(offset) +
        " size=" + std::to_string(U32(d, entry + 8)));
    // If A2B0 appears more than once, the last entry wins. An offset of 0 is taken as no tag at
    // all.
    if (std::memcmp(d.data() + entry, "A2B0", 4) == 0) a2b0 = offset;
  }
  if (a2b0 == 0) {
    Log("A2B0 tag not found!");
    return false;
  }

  Require(d, a2b0, kLut16FixedBytes, "A2B0 tag");
  Log("A2B0 type='" + Chars(d, a2b0) + "'");
  // These are lut16Type fields as the ICC layout places them: input and output channel counts at 8
  // and 9, grid points at 10, the 3x3 matrix from 12, and curve lengths at 48 and 50.
  const int in = d[a2b0 + 8], out = d[a2b0 + 9], grid = d[a2b0 + 10];
  const int inEntries = U16(d, a2b0 + 48), outEntries = U16(d, a2b0 + 50);
  Log("A2B0: in=" + std::to_string(in) + "ch out=" + std::to_string(out) + "ch grid=" + std::to_string(grid) +
      " inCurve=" + std::to_string(inEntries) + " outCurve=" + std::to_string(outEntries));
  // Other channel counts are a refusal (false) rather than a malformed file, so nothing is thrown.
  if (in != 3 || out != 3) {
    Log("Expected 3-channel input and output");
    return false;
  }
  // A grid needs two points per axis to interpolate, and a curve at least one entry to be read at all.
  if (grid < 2 || inEntries < 1 || outEntries < 1) {
    throw std::runtime_error("Malformed ICC profile: A2B0 grid=" + std::to_string(grid) +
                             " inCurve=" + std::to_string(inEntries) + " outCurve=" + std::to_string(outEntries));
  }

  std::string matrix = "Matrix: ";
  for (int k = 0; k < 9; ++k) {
    // Each element is signed 16.16 fixed point, so 0x00010000 logs as 1.0000. The matrix is only
    // logged, never applied.
    matrix += FormatFixed(static_cast<int32_t>(U32(d, a2b0 + 12 + 4 * k)) / 65536.0, 4) + " ";
  }
  Log(matrix);

  // The profile is built locally and moved in only at the end, so a throw or false return leaves
  // s_profile and s_loaded as they were.
  Profile p;
  p.Grid = grid;
  p.InEntries = inEntries;
  p.OutEntries = outEntries;
  uint64_t at = a2b0 + kLut16FixedBytes;
  p.InCurves = ReadTable(d, at, 3ULL * inEntries, "A2B0 input tables");
  static const char* kNames[] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    Log(std::string("Input curve ") + kNames[c] + ": " + CurveText(p.InCurves.data() + c * inEntries, inEntries));
  }
  // grid comes from one byte, so it is at most 255 and points x 3 stays below 50 million entries.
  const uint64_t points = static_cast<uint64_t>(grid) * grid * grid;
  p.Clut = ReadTable(d, at, points * 3, "A2B0 colour table");
  // Entry of the top corner, grid-1 on every axis, at (points-1) x 3.
  const uint16_t* last = p.Clut.data() + (points - 1) * 3;
  Log("CLUT (0,0,0)=(" + std::to_string(p.Clut[0]) + "," + std::to_string(p.Clut[1]) + "," + std::to_string(p.Clut[2]) +
      ")");
  const std::string top = std::to_string(grid - 1);
  Log("CLUT (" + top + "," + top + "," + top + ")=(" + std::to_string(last[0]) + "," + std::to_string(last[1]) + "," +
      std::to_string(last[2]) + ")");
  p.OutCurves = ReadTable(d, at, 3ULL * outEntries, "A2B0 output tables");
  Log("Output curve R: " + CurveText(p.OutCurves.data(), outEntries));

  s_profile = std::move(p);
  s_loaded = true;
  Log("Profile loaded OK: " + std::to_string(grid) + "\xC2\xB3 CLUT");
  return true;
}

// Linear interpolation in a curve of `entries` values at x in 0..1 (clamped at both ends).
double LookupCurve(const uint16_t* curve, int entries, double x) {
  // Example: entries 256, x 0.5 gives p 127.5, so i is 127 and the result is halfway between
  // curve[127] and curve[128].
  const double p = x * (entries - 1);
  if (p <= 0) return curve[0];
  if (p >= entries - 1) return curve[entries - 1];
  const int i = static_cast<int>(p);
  return curve[i] + (p - i) * (static_cast<double>(curve[i + 1]) - curve[i]);
}

double Lerp(double a, double b, double f) { return a + (b - a) * f; }

// Where one channel's 14-bit level lands on the grid: the cell (scaled to the channel's stride in the table) and
// the fraction inside it. Every sample of that level lands in the same place, so this is tabulated per level.
struct GridStep {
  int32_t Offset;
  double Fraction;
};

std::vector<GridStep> GridSteps(const uint16_t* curve, int entries, int grid, int32_t stride) {
  std::vector<GridStep> steps(16384);
  // With grid 33 and y 65535, p is 32, which is clamped to 31.9999, giving cell 31 and fraction
  // 0.9999. Cell 32 would put the upper neighbour outside the table.
  const double top = grid - 1.0001;  // keeps the next grid point inside the table
  for (int level = 0; level < 16384; ++level) {
    const double y = LookupCurve(curve, entries, level / 16383.0);
    // The curve's 16-bit output is scaled to grid positions: y 32767.5 with grid 33 gives p 16.
    double p = y / 65535 * (grid - 1);
    p = std::clamp(p, 0.0, top);
    const int i = static_cast<int>(p);
    // The offset is premultiplied by the stride, so ApplyA2B0 finds a cell by adding three
    // offsets.
    steps[level] = {i * stride, p - i};
  }
  return steps;
}

// sRGB's transfer function on a linear value.
double EncodeSrgb(double v) {
  if (v <= 0) return 0;
  if (v >= 1) return 1;
  if (v <= 0.0031308) return 12.92 * v;
  return 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
}

// The inverse of CIELAB's companding function.
double LabInverse(double t) {
  constexpr double e = 0.20689655172413793;  // 6/29
  // k is the slope of the linear segment, 3e^2, which joins the cube at t = e.
  constexpr double k = 3 * (e * e);
  return t > e ? t * t * t : k * (t - 0.13793103448275862);
}

}  // namespace

bool Load() {
  // Later calls do not re-read the file. A throw from Parse passes out of Load uncaught.
  if (s_loaded) return true;
  std::vector<uint8_t> bytes;
  try {
    // A failed or oversized read throws and ends in false, with a log line naming the path.
    bytes = ReadFileBytes(s_path, kMaxProfileBytes);
  } catch (const std::exception& e) {
    Log("Failed to read " + s_path + ": " + e.what());
    return false;
  }
  Log("Read " + std::to_string(bytes.size()) + " bytes from " + s_path);
  return Parse(bytes);
}

bool IsLoaded() { return s_loaded; }

void ApplyA2B0(uint16_t* planes, int32_t width, int32_t height) {
  if (!s_loaded) {
    Log("Profile not loaded!");
    return;
  }
  const Profile& p = s_profile;
  const int g = p.Grid;
  // If the width or height is zero or negative, n is 0, no sample is touched and only the log line
  // is written.
  const int64_t n = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  // Strides of the three inputs in the table: R varies slowest.
  const int32_t strideB = 3, strideG = 3 * g, strideR = 3 * g * g;
  const std::vector<GridStep> stepR = GridSteps(p.InCurves.data(), p.InEntries, g, strideR);
  const std::vector<GridStep> stepG = GridSteps(p.InCurves.data() + p.InEntries, p.InEntries, g, strideG);
  const std::vector<GridStep> stepB = GridSteps(p.InCurves.data() + 2 * p.InEntries, p.InEntries, g, strideB);
  // The table is converted to double once per call, not once per sample.
  std::vector<double> clut(p.Clut.begin(), p.Clut.end());

  uint16_t* r = planes;
  uint16_t* gp = planes + n;
  uint16_t* b = planes + 2 * n;
  for (int64_t i = 0; i < n; ++i) {
    // Masking to the low 14 bits keeps every 16-bit sample inside the 16384-entry tables; the top
    // two bits are ignored.
    const GridStep& sr = stepR[r[i] & 0x3FFF];
    const GridStep& sg = stepG[gp[i] & 0x3FFF];
    const GridStep& sb = stepB[b[i] & 0x3FFF];
    // c is the cell's lower corner. Adding strideB, strideG and strideR reaches the other seven
    // corners, which all lie inside the table because each cell index is at most grid-2.
    const double* c = clut.data() + sr.Offset + sg.Offset + sb.Offset;
    uint16_t result[3];
    for (int o = 0; o < 3; ++o) {
      const double* q = c + o;
      // Interpolates along B first, then G, then R, on output channel o's interleaved values.
      const double v00 = Lerp(q[0], q[strideB], sb.Fraction);
      const double v01 = Lerp(q[strideG], q[strideG + strideB], sb.Fraction);
      const double v10 = Lerp(q[strideR], q[strideR + strideB], sb.Fraction);
      const double v11 = Lerp(q[strideR + strideG], q[strideR + strideG + strideB], sb.Fraction);
      const double v0 = Lerp(v00, v01, sg.Fraction);
      const double v1 = Lerp(v10, v11, sg.Fraction);
      const double v = Lerp(v0, v1, sr.Fraction);
      // v, in 0..65535, is scaled to 0..1 for the output curve, whose 16-bit value is clamped.
      result[o] =
          ColorCorrection::ClampTo16(LookupCurve(p.OutCurves.data() + o * p.OutEntries, p.OutEntries, v / 65535));
    }
    // All three outputs are computed before any is written, because the inputs come from the same
    // planes.
    r[i] = result[0];
    gp[i] = result[1];
    b[i] = result[2];
  }
  Log("Applied A2B0 to " + std::to_string(n) + " pixels (" + std::to_string(width) + "x" + std::to_string(height) +
      ")");
}

void LabToSrgb(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  uint16_t* r = planes;
  uint16_t* g = planes + n;
  uint16_t* b = planes + 2 * n;
  for (int64_t i = 0; i < n; ++i) {
    // This undoes the header's scaling: L* = r x 100 / 65535, and a*, b* = value / 257 - 128.
    const double l = r[i] * 0.0015259021896696422;
    const double a = g[i] * 0.0038910505836575876 - 128;
    const double bb = b[i] * 0.0038910505836575876 - 128;
    // The f values go through LabInverse to X, Y and Z, then a 3x3 matrix gives linear RGB and
    // EncodeSrgb applies the transfer curve.
    const double fy = (l + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - bb / 200;
    const double x = LabInverse(fx) * 0.9642;
    const double y = LabInverse(fy);
    const double z = LabInverse(fz) * 0.8249;
    const double lr = 3.1338561 * x + -1.6168667 * y + -0.4906146 * z;
    const double lg = -0.9787684 * x + 1.9161415 * y + 0.033454 * z;
    const double lb = 0.0719453 * x + -0.2289914 * y + 1.4052427 * z;
    // Linear values outside 0..1 come back from EncodeSrgb as 0 or 1, so the results span
    // 0..65535.
    r[i] = ColorCorrection::ClampTo16(EncodeSrgb(lr) * 65535);
    g[i] = ColorCorrection::ClampTo16(EncodeSrgb(lg) * 65535);
    b[i] = ColorCorrection::ClampTo16(EncodeSrgb(lb) * 65535);
  }
  Log("Lab\xE2\x86\x92sRGB for " + std::to_string(n) + " pixels");
}

// The new path is read only by a Load made while nothing is loaded.
void SetPathForTest(const std::string& path) { s_path = path; }

void UnloadForTest() {
  // Clearing both lets the next Load read and parse the file again.
  s_loaded = false;
  s_profile = Profile{};
}

}  // namespace IccProfile
