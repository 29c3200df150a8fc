/*
 * Tests that ImageMetadata copies compare equal and hash alike, that changing one field breaks
 * equality, and that ToString lists the five fields in a fixed order, printing an empty field as
 * nothing after "= ". Also checks that FilmColorText gives member names and falls back to the
 * decimal value for a number with no member.
 */
#include "imaging/image_metadata.h"

#include <gtest/gtest.h>

#include "imaging/film_color.h"

namespace {

TEST(ImageMetadata, ValueEqualityHashAndTextForm) {
  // Fields are given in the order ImageDescription, Make, Model, Software, DateTime, which is the
  // order the expected ToString text below shows them.
  const ImageMetadata a{"{}", "Kodak", "Pakon F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"};
  ImageMetadata b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ImageMetadata>{}(a), std::hash<ImageMetadata>{}(b));
  b.Model = "other";
  EXPECT_NE(a, b);
  EXPECT_EQ(ImageMetadata{}.ToString(),
            "ImageMetadata { ImageDescription = , Make = , Model = , Software = , DateTime =  }");
  EXPECT_EQ(a.ToString(),
            "ImageMetadata { ImageDescription = {}, Make = Kodak, Model = Pakon F135+, Software = NORVALE-DEVEREZ, "
            "DateTime = 2026:05:01 19:54:47 }");
}

TEST(FilmColor, MemberNamesAndUnknownValues) {
  EXPECT_EQ(FilmColorText(FilmColor::ColorNegative), "ColorNegative");
  EXPECT_EQ(FilmColorText(FilmColor::BWC41), "BWC41");
  // 3 is cast in with no matching member, so the text is just the number.
  EXPECT_EQ(FilmColorText(static_cast<FilmColor>(3)), "3");
}

}  // namespace
