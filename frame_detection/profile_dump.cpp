/*
 * Writes the column profile as CSV text built in memory, one row every kColumnStep columns, then
 * writes it to the file in one call.
 */
#include "frame_detection/profile_dump.h"

#include <stdexcept>

#include "base/file.h"
#include "frame_detection/number_text.h"

namespace FrameDetect::ProfileDump {
namespace {

// The two signals no stage computes are dumped as 0 when a profile has no values for them.
double At(const std::vector<double>& values, size_t x) { return x < values.size() ? values[x] : 0.0; }

}  // namespace

void Write(const ProfileData& profile, const std::string& path) {
  std::string text = std::string(kHeader) + "\r\n";
  const size_t n = profile.ColumnCount();
  // Rows start at column 0, so 25 columns give rows for 0, 10 and 20.
  for (size_t x = 0; x < n; x += kColumnStep) {
    text += std::to_string(x) + "," + FixedText(profile.meanBrightness[x], 1) + "," +
            FixedText(profile.localVariance[x], 2) + "," + FixedText(profile.maskDistance[x], 1) + "," +
            FixedText(profile.meanR[x], 1) + "," + FixedText(profile.meanG[x], 1) + "," +
            FixedText(profile.meanB[x], 1) + "," + FixedText(At(profile.staLta, x), 4) + "," +
            FixedText(At(profile.novelty, x), 1) + "\r\n";
  }
  // Any exception from the write, whatever its kind, becomes the runtime_error the header
  // promises, and the original message is dropped.
  try {
    WriteFileBytes(path, text.data(), text.size());
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot write profile dump: " + path);
  }
}

}  // namespace FrameDetect::ProfileDump
