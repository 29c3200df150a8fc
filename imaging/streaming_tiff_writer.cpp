/*
 * Streams 16-bit pixel rows into a full-roll TIFF: the header area is written at construction, the
 * rows follow, and Finish appends the directory at the end of the data. Rows go either
 * uncompressed through a fixed byte buffer, or into a strip of kRowsPerStrip rows that is
 * predicted and zlib-deflated, with each strip's offset and size kept for the directory. The call
 * order is constructor, any number of WriteRow calls, Finish, then Dispose or the destructor,
 * which flush what is pending and close the stream. The static helpers open an RGBI and an RGB
 * file side by side and feed one RGBI row to both.
 */
#include "imaging/streaming_tiff_writer.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/file_stream.h"
#include "base/path_text.h"
#include "imaging/full_roll_tiff.h"
#include "imaging/tiff_deflate.h"
#include "imaging/tiff_directory.h"

namespace {

// The flush comes before the check, so buffered bytes that fail to reach the file are caught
// before the close; streams other than FileStream are only flushed.
void CloseStream(std::ostream& stream) {
  stream.flush();
  CheckTiffStream(stream);
  if (auto* file = dynamic_cast<FileStream*>(&stream)) file->Close();
}

}  // namespace

StreamingTiffWriter::StreamingTiffWriter(std::unique_ptr<std::ostream> stream, int32_t width,
                                         int32_t samplesPerPixel, std::optional<ImageMetadata> metadata,
                                         bool compress)
    : stream_(std::move(stream)), metadata_(std::move(metadata)), compress_(compress) {
  // All checks run before any byte is written, so a rejected writer leaves the stream untouched.
  if (!stream_) throw std::invalid_argument("StreamingTiffWriter: no stream");
  if (width < 1) throw std::invalid_argument("StreamingTiffWriter: width " + std::to_string(width));
  if (samplesPerPixel != 3 && samplesPerPixel != 4) {
    throw std::invalid_argument("StreamingTiffWriter: samples per pixel " + std::to_string(samplesPerPixel));
  }
  width_ = static_cast<uint32_t>(width);
  samplesPerPixel_ = samplesPerPixel;
  // Example: width 4000 with 3 samples gives 4000 * 3 * 2 = 24000 bytes per row.
  rowSize_ = size_t{width_} * static_cast<size_t>(samplesPerPixel) * 2;
  // Only one buffer is allocated per mode: the strip holds kRowsPerStrip full rows for
  // compression, and the byte buffer collects uncompressed rows.
  if (compress_) {
    strip_.resize(rowSize_ * kRowsPerStrip);
  } else {
    buffer_.resize(kBufferSize);
  }
  // Rows follow the header area directly, so it must be in place before the first row.
  WriteFullRollHeaderArea(*stream_);
}

StreamingTiffWriter::~StreamingTiffWriter() {
  try {
    Dispose();
  } catch (...) {
    // A destructor must not throw; owners that care about the pending data call Dispose themselves.
  }
}

// Every write is checked at once, so a failure throws at the row that caused it.
void StreamingTiffWriter::WriteBytes(const uint8_t* data, size_t size) {
  stream_->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  CheckTiffStream(*stream_);
}

void StreamingTiffWriter::WriteRow(std::span<const uint8_t> row) {
  if (!stream_) throw std::logic_error("StreamingTiffWriter: row after Dispose");
  // Behind the directory a row would be lost to every reader.
  if (finished_) throw std::logic_error("StreamingTiffWriter: row after Finish");
  // The row count stops at the int32_t maximum; one more row throws instead of passing it.
  if (rows_ == static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("StreamingTiffWriter: too many rows");
  }
  if (compress_) {
    // Longer rows are refused; shorter ones are zero-padded below, so every strip row is exactly
    // rowSize_ bytes.
    if (row.size() > rowSize_) {
      throw std::invalid_argument("StreamingTiffWriter: row of " + std::to_string(row.size()) +
                                  " bytes, expected " + std::to_string(rowSize_));
    }
    // stripRows_ is always below kRowsPerStrip here, because a full strip is written and reset
    // right after the row that fills it.
    uint8_t* target = strip_.data() + size_t{stripRows_} * rowSize_;
    std::memcpy(target, row.data(), row.size());
    // A short row must not carry over the previous strip's bytes.
    std::memset(target + row.size(), 0, rowSize_ - row.size());
    ++stripRows_;
    ++rows_;
    if (stripRows_ == kRowsPerStrip) WriteStrip();
    return;
  }
  // Rows are never split: when a row does not fit, the buffered bytes go out first, then a row at
  // least as large as the buffer goes straight to the stream, and a smaller one starts the buffer
  // afresh, keeping the byte order.
  if (buffered_ + row.size() > kBufferSize) {
    if (buffered_ > 0) {
      const size_t pending = buffered_;
      buffered_ = 0;  // a failed write is not repeated by Dispose
      WriteBytes(buffer_.data(), pending);
    }
    if (row.size() >= kBufferSize) {
      WriteBytes(row.data(), row.size());
    } else {
      std::memcpy(buffer_.data(), row.data(), row.size());
      buffered_ = row.size();
    }
  } else {
    std::memcpy(buffer_.data() + buffered_, row.data(), row.size());
    buffered_ += row.size();
  }
  ++rows_;
}

void StreamingTiffWriter::WriteStrip() {
  // The count is cleared before the work, so a failure in compression or writing leaves no rows
  // for Dispose to write again.
  const size_t rows = stripRows_;
  stripRows_ = 0;
  ApplyHorizontalPredictor16(strip_.data(), rows, rowSize_, width_, samplesPerPixel_);
  const std::vector<uint8_t> packed = DeflateZlib(strip_.data(), rows * rowSize_);
  // The offset is taken before the write because it is where this strip begins; it is recorded
  // only once the write succeeded.
  const std::streamoff position = stream_->tellp();
  if (position < 0) throw std::runtime_error("TIFF write failed: the stream cannot tell its position");
  WriteBytes(packed.data(), packed.size());
  stripOffsets_.push_back(static_cast<uint64_t>(position));
  stripByteCounts_.push_back(packed.size());
}

void StreamingTiffWriter::WritePending() {
  if (compress_) {
    // A partly filled strip is written as a shorter last strip.
    if (stripRows_ > 0) WriteStrip();
    return;
  }
  if (buffered_ > 0) {
    const size_t pending = buffered_;
    buffered_ = 0;
    WriteBytes(buffer_.data(), pending);
  }
}

void StreamingTiffWriter::Finish() {
  // finished_ is set first, so a failed Finish is not repeated and any later row is refused.
  if (finished_) return;
  finished_ = true;
  if (!stream_) throw std::logic_error("StreamingTiffWriter: Finish after Dispose");
  WritePending();
  // The directory goes at the current end, behind all pixel data.
  const std::streamoff end = stream_->tellp();
  if (end < 0) throw std::runtime_error("TIFF write failed: the stream cannot tell its position");
  FullRollLayout layout;
  layout.width = width_;
  layout.rows = rows_;
  layout.samplesPerPixel = samplesPerPixel_;
  layout.metadata = metadata_ ? &*metadata_ : nullptr;
  layout.compressed = compress_;
  layout.stripOffsets = stripOffsets_;
  layout.stripByteCounts = stripByteCounts_;
  FinishFullRollTiff(*stream_, static_cast<uint64_t>(end), layout);
}

void StreamingTiffWriter::Dispose() {
  // A second call, or the destructor after Dispose, returns here.
  if (!stream_) return;
  try {
    if (!finished_) WritePending();
  } catch (...) {
    stream_.reset();  // the stream's destructor closes it quietly
    throw;
  }
  // The stream leaves the writer before closing, so the writer counts as disposed even if closing
  // throws.
  const std::unique_ptr<std::ostream> stream = std::move(stream_);
  CloseStream(*stream);
}

std::pair<std::unique_ptr<StreamingTiffWriter>, std::unique_ptr<StreamingTiffWriter>>
StreamingTiffWriter::CreateDualWriters(const std::string& folder, const std::string& timeStamp, int32_t width,
                                       const std::optional<ImageMetadata>& metadata) {
  // Both names share the time stamp; only the four-sample file carries "-rgbi".
  const std::string rgbiPath = PathToUtf8(PathFromUtf8(folder) / PathFromUtf8("fullroll-" + timeStamp + "-rgbi.tif"));
  const std::string rgbPath = PathToUtf8(PathFromUtf8(folder) / PathFromUtf8("fullroll-" + timeStamp + ".tif"));
  // Neither writer compresses; each file stream is given kBufferSize as its buffer size.
  auto rgbi = std::make_unique<StreamingTiffWriter>(
      std::make_unique<FileStream>(rgbiPath, FileOpenMode::CreateReadWrite, kBufferSize), width, 4, metadata, false);
  auto rgb = std::make_unique<StreamingTiffWriter>(
      std::make_unique<FileStream>(rgbPath, FileOpenMode::CreateReadWrite, kBufferSize), width, 3, metadata, false);
  return {std::move(rgbi), std::move(rgb)};
}

void StreamingTiffWriter::WriteRgbiRowToBoth(StreamingTiffWriter& rgbiWriter, StreamingTiffWriter& rgbWriter,
                                             std::span<const uint8_t> rgbiRow, int32_t width) {
  // Checked before either write, so a bad row can never leave the two files with different heights.
  if (width < 0 || rgbiRow.size() < size_t(width) * 8) {
    throw std::out_of_range("RGBI row of " + std::to_string(rgbiRow.size()) + " bytes for width " +
                            std::to_string(width));
  }
  rgbiWriter.WriteRow(rgbiRow);
  WriteRgbiRowAsRgb(rgbWriter, width, rgbiRow);
}

void StreamingTiffWriter::WriteRgbiRowAsRgb(StreamingTiffWriter& rgbWriter, int32_t width,
                                            std::span<const uint8_t> rgbiRow) {
  if (width < 0 || rgbiRow.size() < size_t(width) * 8) {
    throw std::out_of_range("RGBI row of " + std::to_string(rgbiRow.size()) + " bytes for width " +
                            std::to_string(width));
  }
  // Example: width 2000 gives 12000 bytes and uses the stack copy; width 3000 gives 18000 bytes
  // and takes the heap.
  const size_t pixels = static_cast<size_t>(width);
  const size_t rgbSize = pixels * 6;
  // Scan lines of the F135 are 12 to 16 KB: they fit the stack copy; wider rows take a heap buffer for this row.
  constexpr size_t kStackRow = 16384;
  uint8_t stackRow[kStackRow];
  std::vector<uint8_t> heapRow;
  uint8_t* rgb = stackRow;
  if (rgbSize > kStackRow) {
    heapRow.resize(rgbSize);
    rgb = heapRow.data();
  }
  const uint8_t* source = rgbiRow.data();
  // Keeps the first three 16-bit samples of each 8-byte pixel and drops the fourth.
  for (size_t i = 0; i < pixels; ++i) std::memcpy(rgb + 6 * i, source + 8 * i, 6);
  rgbWriter.WriteRow(std::span<const uint8_t>(rgb, rgbSize));
}
