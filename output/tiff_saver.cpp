#include "output/tiff_saver.h"

#include <filesystem>

#include "base/file.h"
#include "base/file_stream.h"
#include "base/path_text.h"
#include "imaging/tiff_file_writer.h"

namespace TiffSaver {

namespace {
constexpr size_t kFileBuffer = 65536;
}  // namespace

void SaveTiff(const std::string& path, const uint16_t* planes, int32_t width, int32_t height, bool scale14To16,
              int32_t samplesPerPixel, bool flipVertical, bool flipHorizontal, int32_t sourceStride,
              const std::optional<ImageMetadata>& metadata) {
  // Written aside and moved over the final name only when whole: a crash or a failure never leaves a damaged
  // frame under its name, and a frame saved before stays until its replacement is complete.
  const std::string partial = path + kPartialFileSuffix;
  try {
    FileStream file(partial, FileOpenMode::CreateWriteOnly, kFileBuffer);
    // On a throw the stream's destructor closes the file before the error leaves.
    TiffFileWriter::Write(file, planes, width, height, scale14To16, samplesPerPixel, flipVertical, flipHorizontal,
                          sourceStride, metadata, false);
    file.Close();
    MoveFileReplacing(partial, path);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(partial), ignored);
    throw;
  }
}

}  // namespace TiffSaver
