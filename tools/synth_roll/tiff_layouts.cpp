#include "tools/synth_roll/tiff_layouts.h"

#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int kScanBlockColumns = 512;  // scan lines rendered per block in scan order
constexpr int kFilmBlockRows = 64;      // rows rendered per band along the film
constexpr tmsize_t kWriteBufferBytes = tmsize_t{4} << 20;

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Renders block i + 1 while a second thread writes block i, in block order. An exception on the writing thread is
// rethrown here once it has ended.
template <typename Render, typename Write>
void RenderThenWrite(int blocks, size_t blockPixels, const Render& render, const Write& write) {
  std::vector<RollPixel> buffers[2] = {std::vector<RollPixel>(blockPixels), std::vector<RollPixel>(blockPixels)};
  std::exception_ptr failure;
  std::thread writer;
  auto finishWriter = [&] {
    if (writer.joinable()) writer.join();
    if (failure) std::rethrow_exception(failure);
  };
  try {
    for (int block = 0; block < blocks; ++block) {
      RollPixel* pixels = buffers[block % 2].data();
      render(block, pixels);
      finishWriter();
      writer = std::thread([&, block, pixels] {
        try {
          write(block, pixels);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    }
  } catch (...) {
    if (writer.joinable()) writer.join();
    throw;
  }
  finishWriter();
}

[[noreturn]] void Fail(const std::string& path) { throw std::runtime_error("Cannot write TIFF: " + path); }

// Sample c of a column's line `half` (0 or 1) as doubled output records it. The scanner's normal output of a readout
// is the rounded mean of its two doubled lines, which lie half a readout apart: so the two lines are the column a
// quarter column before and after its centre (linear between its neighbours, `previous` and `next`), and their mean
// is the column itself, exactly. The infrared sample of both lines is the column's own.
uint16_t DoubledSample(const RollPixel& previous, const RollPixel& pixel, const RollPixel& next, int half, int c) {
  const int value = pixel.c[c];
  if (c == 3) return pixel.c[c];
  // A quarter of the way to each neighbour is an eighth of the difference between them; kept within the sample
  // range on both sides, so that the two lines still add up to twice the column.
  const int step = std::clamp((next.c[c] - previous.c[c]) / 8, -std::min(value, 65535 - value),
                              std::min(value, 65535 - value));
  return static_cast<uint16_t>(half == 0 ? value - step : value + step);
}

}  // namespace

void WriteRollTiff(const RollPlan& plan, const RollRenderer& renderer, RollLayout layout, const std::string& path,
                   int threads, bool doubled) {
  const bool scanOrder = layout == RollLayout::ScanRgb || layout == RollLayout::ScanRgbi;
  const int samples = layout == RollLayout::ScanRgbi ? 4 : 3;
  const int scale = doubled ? 2 : 1;
  const int width = (scanOrder ? plan.Height() : plan.Width()) * scale;   // TIFF ImageWidth
  const int length = (scanOrder ? plan.Width() : plan.Height()) * scale;  // TIFF ImageLength
  const uint64_t dataBytes = static_cast<uint64_t>(width) * length * samples * 2;
  std::string mode = layout == RollLayout::FilmBigEndian ? "wb" : "wl";
  if (dataBytes + (1u << 20) >= (uint64_t{1} << 32)) mode += "8";

  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), mode.c_str()));
  if (!tif) Fail(path);
  TIFF* t = tif.get();
  const bool planar = layout == RollLayout::FilmPlanar;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(length));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(length));  // one strip: contiguous pixel data
  if (samples == 4) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, samples == 4 ? "Pakon F135 scan RGBI" : "Pakon F135 scan");
  TIFFSetField(t, TIFFTAG_MAKE, "Pakon");
  TIFFSetField(t, TIFFTAG_MODEL, "F135+");
  TIFFSetField(t, TIFFTAG_SOFTWARE, "synth-roll");
  // libtiff would otherwise buffer a whole strip, here the whole roll, before writing any of it.
  if (!TIFFWriteBufferSetup(t, nullptr, kWriteBufferBytes)) Fail(path);

  // The vendor server's full roll holds 14-bit values times four.
  const uint16_t keep = layout == RollLayout::FilmBigEndian ? 0xFFFC : 0xFFFF;
  std::vector<uint16_t> row(static_cast<size_t>(width) * (planar ? 1 : samples));
  auto writeRow = [&](uint32_t index, uint16_t plane) {
    if (TIFFWriteScanline(t, row.data(), index, plane) < 0) Fail(path);
  };
  const int columns = plan.Width();
  if (scanOrder) {
    const int rows = plan.Height();
    const int blocks = (columns + kScanBlockColumns - 1) / kScanBlockColumns;
    // A doubled block also renders the column before and the one after it: its first and last columns' lines lie
    // towards them. Rendered column k of a block is roll column x0 - extra + k.
    const int extra = doubled ? 1 : 0;
    RenderThenWrite(
        blocks, static_cast<size_t>(kScanBlockColumns + 2 * extra) * rows,
        [&](int block, RollPixel* pixels) {
          const int x0 = block * kScanBlockColumns;
          const int from = std::max(0, x0 - extra), to = std::min(columns, x0 + kScanBlockColumns + extra);
          RollPixel* first = pixels + static_cast<size_t>(from - (x0 - extra)) * rows;
          renderer.RenderParallel(from, to, 0, rows, true, threads, first);
        },
        [&](int block, const RollPixel* pixels) {
          const int x0 = block * kScanBlockColumns, x1 = std::min(columns, x0 + kScanBlockColumns);
          const auto column = [&](int x) { return pixels + static_cast<size_t>(x - (x0 - extra)) * rows; };
          for (int x = x0; x < x1; ++x) {
            const RollPixel* line = column(x);
            if (!doubled) {
              for (int y = 0; y < rows; ++y) {
                for (int c = 0; c < samples; ++c) row[static_cast<size_t>(y) * samples + c] = line[y].c[c];
              }
              writeRow(static_cast<uint32_t>(x), 0);
              continue;
            }
            // The roll's ends have no neighbour beyond them: the column stands in for it.
            const RollPixel* previous = x > 0 ? column(x - 1) : line;
            const RollPixel* next = x + 1 < columns ? column(x + 1) : line;
            for (int half = 0; half < 2; ++half) {
              for (int y = 0; y < rows; ++y) {
                for (int c = 0; c < samples; ++c) {
                  const uint16_t value = DoubledSample(previous[y], line[y], next[y], half, c);
                  row[static_cast<size_t>(2 * y) * samples + c] = value;
                  row[static_cast<size_t>(2 * y + 1) * samples + c] = value;
                }
              }
              writeRow(static_cast<uint32_t>(2 * x + half), 0);
            }
          }
        });
  } else {
    const int bands = (plan.Height() + kFilmBlockRows - 1) / kFilmBlockRows;
    const int planes = planar ? 3 : 1;
    RenderThenWrite(
        bands * planes, static_cast<size_t>(columns) * kFilmBlockRows,
        [&](int block, RollPixel* pixels) {
          const int y0 = (block % bands) * kFilmBlockRows, y1 = std::min(plan.Height(), y0 + kFilmBlockRows);
          renderer.RenderParallel(0, columns, y0, y1, true, threads, pixels);
        },
        [&](int block, const RollPixel* pixels) {
          const int plane = block / bands;
          const int y0 = (block % bands) * kFilmBlockRows, y1 = std::min(plan.Height(), y0 + kFilmBlockRows);
          const int bandRows = y1 - y0;
          for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < columns; ++x) {
              const RollPixel& p = pixels[static_cast<size_t>(x) * bandRows + static_cast<size_t>(y - y0)];
              if (!doubled) {
                if (planar) {
                  row[static_cast<size_t>(x)] = p.c[plane];
                } else {
                  for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x) * 3 + c] = p.c[c] & keep;
                }
                continue;
              }
              const RollPixel& previous = x > 0 ? *(&p - bandRows) : p;
              const RollPixel& next = x + 1 < columns ? *(&p + bandRows) : p;
              for (int half = 0; half < 2; ++half) {
                const size_t at = static_cast<size_t>(2 * x + half);
                if (planar) {
                  row[at] = DoubledSample(previous, p, next, half, plane);
                } else {
                  for (int c = 0; c < 3; ++c) row[at * 3 + c] = DoubledSample(previous, p, next, half, c) & keep;
                }
              }
            }
            for (int r = 0; r < scale; ++r) writeRow(static_cast<uint32_t>(y * scale + r), static_cast<uint16_t>(plane));
          }
        });
  }
  if (!TIFFFlush(t)) Fail(path);  // writes the directory; the closer then has nothing left to write
}
