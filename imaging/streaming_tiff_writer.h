// Row-by-row writer of little-endian TIFF files with 16-bit interleaved samples (RGB or RGBI) whose height is open
// until the end: the full-roll files of a scan. Pixel data start at offset 16; Finish appends the directory and
// makes the file a classic TIFF, or a BigTIFF when the file reaches 4 GiB. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_metadata.h"

class StreamingTiffWriter {
 public:
  static constexpr size_t kBufferSize = 131072;  // also the file buffer of the full-roll files
  static constexpr uint32_t kRowsPerStrip = 256;  // compressed mode

  // Takes ownership of a writable, seekable stream at its start and writes the 16-byte header area. Throws
  // std::invalid_argument for a width below 1 or samples other than 3 or 4.
  StreamingTiffWriter(std::unique_ptr<std::ostream> stream, int32_t width, int32_t samplesPerPixel,
                      std::optional<ImageMetadata> metadata, bool compress);
  // Dispose, with errors dropped: owners that need to know call Dispose themselves.
  ~StreamingTiffWriter();
  StreamingTiffWriter(const StreamingTiffWriter&) = delete;
  StreamingTiffWriter& operator=(const StreamingTiffWriter&) = delete;

  // Appends one row: width x samples 16-bit little-endian samples. Uncompressed rows are taken as they come;
  // compressed mode rejects a longer row (std::invalid_argument) before copying anything. A row after Finish or
  // Dispose throws std::logic_error.
  void WriteRow(std::span<const uint8_t> row);
  int32_t RowsWritten() const { return static_cast<int32_t>(rows_); }
  // Writes pending data, the directory and the final header; the stream stays open at its end. A second call does
  // nothing. Stream errors propagate.
  void Finish();
  // Without Finish: writes pending pixel data but no directory (the header keeps its zero directory offset). Then
  // closes the stream. Later calls do nothing. Stream errors propagate, the stream is closed all the same.
  void Dispose();

  // "fullroll-" + timeStamp + "-rgbi.tif" (4 samples) and "fullroll-" + timeStamp + ".tif" (3 samples) in the
  // folder, created anew, uncompressed, both with the metadata. Returns (RGBI writer, RGB writer).
  static std::pair<std::unique_ptr<StreamingTiffWriter>, std::unique_ptr<StreamingTiffWriter>> CreateDualWriters(
      const std::string& folder, const std::string& timeStamp, int32_t width,
      const std::optional<ImageMetadata>& metadata);
  // The RGBI row (width x 8 bytes) to the RGBI writer, then its R, G, B samples to the RGB writer. A short row
  // throws std::out_of_range before either file is written.
  static void WriteRgbiRowToBoth(StreamingTiffWriter& rgbiWriter, StreamingTiffWriter& rgbWriter,
                                 std::span<const uint8_t> rgbiRow, int32_t width);
  // The R, G, B samples of an RGBI row (width x 8 bytes) to an RGB writer; a short row throws std::out_of_range.
  static void WriteRgbiRowAsRgb(StreamingTiffWriter& rgbWriter, int32_t width, std::span<const uint8_t> rgbiRow);

 private:
  void WritePending();
  void WriteStrip();
  void WriteBytes(const uint8_t* data, size_t size);

  std::unique_ptr<std::ostream> stream_;
  std::optional<ImageMetadata> metadata_;
  uint32_t width_;
  int samplesPerPixel_;
  size_t rowSize_;
  uint32_t rows_ = 0;
  std::vector<uint8_t> buffer_;  // uncompressed: up to kBufferSize bytes of rows not yet written
  size_t buffered_ = 0;
  bool compress_;
  std::vector<uint8_t> strip_;  // compressed: up to kRowsPerStrip rows
  uint32_t stripRows_ = 0;
  std::vector<uint64_t> stripOffsets_;
  std::vector<uint64_t> stripByteCounts_;
  bool finished_ = false;
};
