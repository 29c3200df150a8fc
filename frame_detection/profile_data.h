// A strip reduced to a handful of numbers per column, in 16-bit sample units over the used rows of the column.
#pragma once

#include <cstddef>
#include <vector>

namespace FrameDetect {

class ProfileData {
 public:
  explicit ProfileData(size_t columns)
      : meanBrightness(columns),
        localVariance(columns),
        maskDistance(columns),
        meanR(columns),
        meanG(columns),
        meanB(columns),
        staLta(columns),
        novelty(columns) {}

  size_t ColumnCount() const { return meanBrightness.size(); }

  std::vector<double> meanBrightness;  // (mean R + mean G + mean B) / 3
  std::vector<double> localVariance;   // mean of the three channels' standard deviations
  std::vector<double> maskDistance;    // RGB distance of the mean colour from the film base, once calibrated
  std::vector<double> meanR;
  std::vector<double> meanG;
  std::vector<double> meanB;
  std::vector<double> staLta;   // computed by no stage; stays 0 and is only dumped
  std::vector<double> novelty;  // computed by no stage; stays 0 and is only dumped
};

}  // namespace FrameDetect
