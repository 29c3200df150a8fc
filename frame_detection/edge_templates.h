// Learns the look of the strip's frame edges from its most confident gaps: the end template (a frame's right
// edge, tiles centred on gap starts) and the start template (its left edge, tiles centred on gap ends). Reads
// pixels through the strip source: 80 columns per confident gap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/template_2d.h"
#include "imaging/strip_source.h"

namespace FrameDetect::JointOptimizer {

// (end template, start template): both present, or both absent when the strip is too short across for 100 bands
// of at least one row or fewer than config.MinTemplateGaps gaps are confident enough. Errors of the source pass to
// the caller.
std::pair<std::optional<Template2D>, std::optional<Template2D>> EdgeTemplates2D(const IStripSource& source,
                                                                                std::span<const GapRegion> gaps,
                                                                                const FramePipelineConfig& config,
                                                                                const LogCallback& log);

// The per-channel means of band count bands of bandHeight rows from row top, for the tile columns firstColumn ..
// firstColumn + columnCount - 1 of a tile in the strip source's layout ((column * height + row) * 3 + channel).
// Rows from height - 200 on are never used; a band without rows is 0. Result layout as Template2D::Values.
std::vector<double> BandMeans(std::span<const uint16_t> tile, int height, int top, int bandHeight, int bands,
                              int columnCount, int firstColumn);

// The element-wise mean of equally long tiles, z-normalised (Dsp::ZNormalize). length values each.
std::vector<double> AverageTemplate(std::span<const std::vector<double>> tiles, size_t length);

}  // namespace FrameDetect::JointOptimizer
