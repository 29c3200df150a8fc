/*
 * Renders the five metadata texts as one readable line, and hashes the same five fields that the
 * defaulted operator== compares.
 */
#include "imaging/image_metadata.h"

std::string ImageMetadata::ToString() const {
  return "ImageMetadata { ImageDescription = " + ImageDescription + ", Make = " + Make + ", Model = " + Model +
         ", Software = " + Software + ", DateTime = " + DateTime + " }";
}

size_t std::hash<ImageMetadata>::operator()(const ImageMetadata& m) const noexcept {
  size_t h = 0;
  for (const std::string* s : {&m.ImageDescription, &m.Make, &m.Model, &m.Software, &m.DateTime}) {
    // The running hash is scaled before each field's hash is mixed in, so the result depends on
    // field order.
    h = h * 1000003u ^ std::hash<std::string>{}(*s);
  }
  return h;
}
