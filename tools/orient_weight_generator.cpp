#include "tools/orient_weight_generator.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/file.h"
#include "orientation/weight_layout.h"

static_assert(std::endian::native == std::endian::little, "weights files are little-endian");

namespace {

std::string_view LayerKind(std::string_view name) {
  std::string_view layer = name.substr(0, name.rfind('.'));
  const size_t dot = layer.rfind('.');
  return dot == std::string_view::npos ? layer : layer.substr(dot + 1);
}

bool IsFirstBlock(std::string_view name) { return name.find("_b1.") != std::string_view::npos; }

// Standard deviation of a weight tensor's values. Layers followed by SiLU get a gain above 1 (SiLU halves the
// variance of a centred input, roughly); projections with a residual are damped so that fifteen blocks in a row add
// up to a moderate growth instead of an explosion; the squeeze-excite layers keep gates spread around 0.5.
double WeightDeviation(const orient_tensor& tensor) {
  const double fanIn = double(tensor.in_channels) * tensor.kernel * tensor.kernel;
  const std::string_view kind = LayerKind(tensor.name);
  double gain = 1.7;
  if (kind == "project") gain = IsFirstBlock(tensor.name) ? 1.0 : 0.35;
  if (kind == "se_reduce" || kind == "se_expand") gain = 1.0;
  if (kind == "classifier") gain = 1.0;
  if (kind == "dw") gain = 1.7;
  return gain / std::sqrt(fanIn);
}

}  // namespace

uint16_t FloatToHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  const uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) return uint16_t(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));
  const int32_t halfExponent = int32_t(exponent) - 127 + 15;
  if (halfExponent >= 31) return uint16_t(sign | 0x7C00u);
  uint32_t full;  // significand with its leading one, to be shifted down to 10 or fewer bits
  int32_t shift;  // how far
  if (halfExponent >= 1) {
    full = mantissa;
    shift = 13;
  } else {
    if (halfExponent < -10) return sign;  // below half the smallest subnormal
    full = mantissa | 0x800000u;
    shift = 14 - halfExponent;
  }
  uint32_t result = full >> shift;
  const uint32_t rest = full & ((1u << shift) - 1);
  const uint32_t half = 1u << (shift - 1);
  if (rest > half || (rest == half && (result & 1u))) ++result;  // a carry into the exponent is still right
  if (halfExponent >= 1) result += uint32_t(halfExponent) << 10;
  return uint16_t(sign | result);
}

std::vector<uint16_t> MakeLiveWeights(uint64_t seed) {
  std::vector<uint16_t> values(orient_total_weights);
  SplitMix64 random(seed);
  for (size_t t = 0; t < orient_tensor_count; ++t) {
    const orient_tensor& tensor = orient_tensors[t];
    const bool bias = tensor.layout == orient_layout::V;
    // Uniform on [-a, a] has deviation a / sqrt(3).
    const double amplitude = bias ? 0.1 : WeightDeviation(tensor) * std::sqrt(3.0);
    uint16_t* out = values.data() + orient_tensor_offset(t);
    for (size_t i = 0; i < tensor.elements(); ++i) out[i] = FloatToHalf(float(random.Symmetric() * amplitude));
  }
  return values;
}

std::vector<uint16_t> MakeForcedClassWeights(int forcedClass) {
  std::vector<uint16_t> values(orient_total_weights, 0);
  constexpr size_t kBias = orient_tensor_offset_of("classifier.b");
  for (int c = 0; c < 4; ++c) values[kBias + size_t(c)] = c == forcedClass ? 0x3C00 : 0;  // 1.0 or 0.0
  return values;
}

bool WriteWeightsFile(const std::string& path, const std::vector<uint16_t>& values) {
  try {
    WriteFileBytes(path, values.data(), values.size() * sizeof(uint16_t));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool WriteSizedFile(const std::string& path, uint64_t byteCount) {
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(0x3C ^ (i & 0x0F));
  try {
    File file = File::Open(path, FileOpenMode::CreateWriteOnly);
    for (uint64_t at = 0; at < byteCount;) {
      const uint64_t n = byteCount - at < chunk.size() ? byteCount - at : chunk.size();
      file.WriteAt(at, chunk.data(), size_t(n));
      at += n;
    }
    file.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
