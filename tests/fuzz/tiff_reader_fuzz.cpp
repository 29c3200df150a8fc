// The full-roll TIFF reader on arbitrary bytes: the layout parser, the strip sources' refusals and a tile read from
// whatever they accept. A file is either refused with TiffFormatError or read inside its bounds; anything else
// (a crash, a sanitizer report, another exception, a hang) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_header.h"
#include "imaging/tiff_strip_source.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

using FrameDetect::IStripSource;

void ReadSomeColumns(const IStripSource& source) {
  const int count = std::min(source.Width(), 4);
  if (count <= 0) return;
  std::vector<uint16_t> tile(static_cast<size_t>(count) * static_cast<size_t>(source.Height()) * 3);
  source.ReadTile(0, count, tile);
  source.ReadTile(source.Width() - count, count, tile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzSupport::WriteInput("roll.tif", data, size);
  try {
    const FrameDetect::TiffLayout layout = FrameDetect::ReadTiffLayout(File::Open(path, FileOpenMode::OpenRead), path);
    (void)layout.ContiguousDataOffset(path);
  } catch (const FrameDetect::TiffFormatError&) {
  }
  try {
    ReadSomeColumns(FrameDetect::TiffStripSource(path));
    ReadSomeColumns(FrameDetect::ScanOrderStripSource(path));
  } catch (const FrameDetect::TiffFormatError&) {
  }
  return 0;
}
