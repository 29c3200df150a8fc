#include "tests/vendor_standin/standin_roll.h"

#include <memory>
#include <span>

#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"

void UseStandinRoll(StandinConfig& config, const std::string& path) {
  std::shared_ptr<const FrameDetect::IStripSource> roll;
  auto along = std::make_shared<FrameDetect::TiffStripSource>(path);
  // A file narrower than it is long holds one scan line per row.
  if (along->ImageWidth < along->ImageLength) {
    roll = std::make_shared<FrameDetect::ScanOrderStripSource>(path);
  } else {
    roll = along;
  }
  config.StripLength = roll->Width();
  config.StripHeight = roll->Height();
  config.RollPath = path;
  config.ReadColumns = [roll](int32_t left, int32_t width, std::vector<uint16_t>& columns) {
    // Three interleaved planes per sample: 10 columns of a 200-row strip size the vector to 6000
    // values.
    columns.resize(size_t(width) * roll->Height() * 3);
    roll->ReadTile(left, width, std::span<uint16_t>(columns));
  };
}
