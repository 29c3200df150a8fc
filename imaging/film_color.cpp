/*
 * Gives each film type its member name for log lines; any other stored value prints as its decimal
 * number.
 */
#include "imaging/film_color.h"

std::string FilmColorText(FilmColor color) {
  switch (color) {
    case FilmColor::ColorNegative: return "ColorNegative";
    case FilmColor::ColorReversal: return "ColorReversal";
    case FilmColor::BW: return "BW";
    case FilmColor::BWC41: return "BWC41";
  }
  return std::to_string(static_cast<int32_t>(color));
}
