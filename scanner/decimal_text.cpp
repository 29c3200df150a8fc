#include "scanner/decimal_text.h"

#include <cstdio>

std::string FixedText(double value, int decimals) {
  char text[352];  // room for the largest double printed in full
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
