// Scoring of one detection against a synthetic roll's truth, for the accuracy benchmark: one-to-one matching of
// detected and true frames at IoU >= 0.5, merged and split frames, spurious detections, and signed edge errors.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace DetectAccuracy {

struct Span {
  int left = 0;
  int right = 0;  // one past the last column
};

struct TruthFrame {
  Span span;
  std::string kind;   // the synthesiser's class: normal, thin, dense, low_variance, blank, dark_slide
  bool partial = false;  // cut by the film's start or end: matched, never counted as missed
  bool touching = false;  // no film base between it and a neighbour
};

// Per class of true frame: how many there were and how many were found.
struct ClassCount {
  int total = 0;
  int found = 0;
};

struct Score {
  int whole = 0;  // true frames that count (not partial)
  int found = 0;
  int missed = 0;
  int spurious = 0;
  int merged = 0;  // detections covering most of two or more true frames
  int split = 0;   // true frames whose most is covered by two or more detections
  std::vector<int> leftErrors;   // detected minus true, per matched whole frame
  std::vector<int> rightErrors;
  std::map<std::string, ClassCount> classes;  // by kind, plus "touching"
};

Score ScoreDetections(const std::vector<TruthFrame>& truth, const std::vector<Span>& detected);

// Share of a true frame's picture, in per cent, that the saved spans overlapping it leave out; -1 when none overlaps
// it (the frame was not saved, which the found share counts).
double PictureCutPercent(const Span& truth, const std::vector<Span>& saved);

// Median width of the saved spans; 0 for none.
int MedianWidth(const std::vector<Span>& saved);

// Summary of signed errors: mean, median (signed), 95th percentile and maximum of the magnitudes.
struct ErrorStats {
  int count = 0;
  double mean = 0;
  int median = 0;
  int p95 = 0;
  int max = 0;
};
ErrorStats Summarise(const std::vector<int>& errors);

}  // namespace DetectAccuracy
