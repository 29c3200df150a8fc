// Field-wise hashing shared by the driver records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

inline size_t HashFields(std::initializer_list<int64_t> fields) {
  size_t h = 0;
  for (int64_t field : fields) h = h * 1000003u ^ static_cast<size_t>(field);
  return h;
}
