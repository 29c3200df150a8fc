// The template scorer written straight from its definition, as the reference for Template2DScorer: the whole
// column range read in one tile, band means summed row by row, a patch built for every candidate and band shift,
// and a one-pass mean and variance over the patch followed by the correlation sum.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_detection/template_2d.h"
#include "imaging/strip_source.h"

namespace FrameDetectTest {

class NaiveTemplateScorer {
 public:
  NaiveTemplateScorer(const FrameDetect::IStripSource& source, FrameDetect::Template2D endTemplate,
                      FrameDetect::Template2D startTemplate, int maskWidth);

  void LoadRange(int from, int to);
  double Score(int left) const;
  double BestShift(const FrameDetect::Template2D& templ, int column) const;
  double CorrelateAt(const FrameDetect::Template2D& templ, int shift, int column) const;
  static double Ncc(const std::vector<double>& patch, const std::vector<double>& templateValues);

 private:
  const FrameDetect::IStripSource& source_;
  FrameDetect::Template2D end_;
  FrameDetect::Template2D start_;
  int maskWidth_;
  std::vector<double> cache_;
  int loadedStart_ = 0;
  int loadedCount_ = 0;
};

}  // namespace FrameDetectTest
