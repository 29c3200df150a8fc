// The five texts every TIFF writer stores as tags 270, 271, 272, 305 and 306 and the JPEG writer as EXIF.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct ImageMetadata {
  std::string ImageDescription;
  std::string Make;
  std::string Model;
  std::string Software;
  std::string DateTime;  // "yyyy:MM:dd HH:mm:ss"

  bool operator==(const ImageMetadata&) const = default;
  // "ImageMetadata { ImageDescription = ..., Make = ..., Model = ..., Software = ..., DateTime = ... }"
  std::string ToString() const;
};

template <>
struct std::hash<ImageMetadata> {
  size_t operator()(const ImageMetadata& m) const noexcept;
};
