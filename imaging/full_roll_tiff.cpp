/*
 * Writes the TIFF directory and header of a full-roll image whose pixel data already follows a
 * 16-byte header area. BuildDirectory assembles the entries from the layout, FullRollNeedsBigTiff
 * sizes its classic form, and FinishFullRollTiff writes the chosen form, then overwrites the
 * placeholder header.
 */
#include "imaging/full_roll_tiff.h"

#include "base/byte_order.h"
#include "imaging/fold_to_ascii.h"
#include "imaging/tiff_directory.h"

namespace {

TiffDirectory BuildDirectory(const FullRollLayout& layout, bool bigTiff) {
  const uint64_t samples = static_cast<uint64_t>(layout.samplesPerPixel);
  const TiffType stripType = bigTiff ? TiffType::Long8 : TiffType::Long;
  TiffDirectory directory;
  // External-area order: BitsPerSample, SampleFormat, strip offsets, strip byte counts, then the texts.
  directory.Add(256, layout.width <= 65535 ? TiffType::Short : TiffType::Long, {layout.width});
  directory.Add(257, layout.rows <= 65535 ? TiffType::Short : TiffType::Long, {layout.rows});
  directory.Add(258, TiffType::Short, std::vector<uint64_t>(samples, 16));
  directory.Add(259, TiffType::Short, {layout.compressed ? 8u : 1u});
  directory.Add(262, TiffType::Short, {2});
  directory.Add(274, TiffType::Short, {1});
  directory.Add(277, TiffType::Short, {samples});
  // RowsPerStrip: 256 rows a strip when compressed, else one strip of all rows.
  directory.Add(278, TiffType::Long, {layout.compressed ? 256u : layout.rows});
  if (layout.compressed) directory.Add(317, TiffType::Short, {2});
  if (samples > 3) directory.Add(338, TiffType::Short, {0});
  directory.Add(339, TiffType::Short, std::vector<uint64_t>(samples, 1));
  if (layout.compressed && !layout.stripOffsets.empty()) {
    directory.Add(273, stripType, layout.stripOffsets);
    directory.Add(279, stripType, layout.stripByteCounts);
  } else if (layout.compressed) {
    directory.Add(273, stripType, {kFullRollDataOffset});  // no rows: one empty strip
    directory.Add(279, stripType, {0});
  } else {
    directory.Add(273, stripType, {kFullRollDataOffset});
    // One strip holding every row at 2 bytes a sample, e.g. 1000 x 10 pixels x 3 samples gives
    // 60000 bytes.
    directory.Add(279, stripType, {uint64_t{layout.width} * layout.rows * samples * 2});
  }
  if (layout.metadata) {
    const ImageMetadata& m = *layout.metadata;
    directory.AddAscii(270, ReplaceNonAscii(m.ImageDescription));
    directory.AddAscii(271, ReplaceNonAscii(m.Make));
    directory.AddAscii(272, ReplaceNonAscii(m.Model));
    directory.AddAscii(305, ReplaceNonAscii(m.Software));
    directory.AddAscii(306, ReplaceNonAscii(m.DateTime));
  }
  return directory;
}

}  // namespace

// Sixteen bytes, the size of a BigTIFF header, so the final header of either form fits without
// moving the pixel data.
void WriteFullRollHeaderArea(std::ostream& stream) {
  stream.write("II", 2);
  WriteU16LE(stream, 42);
  WriteU32LE(stream, 0);
  WriteU64LE(stream, 0);
  CheckTiffStream(stream);
}

bool FullRollNeedsBigTiff(uint64_t directoryOffset, const FullRollLayout& layout) {
  // Measured in the classic form; a directory ending exactly at 4 GiB already needs BigTIFF.
  return directoryOffset + BuildDirectory(layout, false).EncodedSize(false) >= kClassicTiffLimit;
}

void FinishFullRollTiff(std::ostream& stream, uint64_t directoryOffset, const FullRollLayout& layout) {
  // The same decision as the caller can get, so the header form matches the directory form.
  const bool bigTiff = FullRollNeedsBigTiff(directoryOffset, layout);
  BuildDirectory(layout, bigTiff).Write(stream, directoryOffset, bigTiff);
  CheckTiffStream(stream);
  stream.seekp(0);
  stream.write("II", 2);
  // BigTIFF header: version 43, offset size 8, a reserved zero, then the 8-byte directory offset.
  if (bigTiff) {
    WriteU16LE(stream, 43);
    WriteU16LE(stream, 8);
    WriteU16LE(stream, 0);
    WriteU64LE(stream, directoryOffset);
  } else {
    // Classic header: version 42 and a 4-byte offset, which fits because a classic directory
    // starts below 4 GiB, then eight zero padding bytes.
    WriteU16LE(stream, 42);
    WriteU32LE(stream, directoryOffset);
    WriteU64LE(stream, 0);
  }
  stream.seekp(0, std::ios_base::end);
  stream.flush();
  CheckTiffStream(stream);
}
