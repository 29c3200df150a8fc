// The renderer and the TIFF writer on several threads give the same pixels and bytes as on one: every sample is a
// function of its position only, and the writing thread takes the blocks in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/roll_renderer.h"
#include "tools/synth_roll/scene_raster.h"
#include "tools/synth_roll/tiff_layouts.h"

namespace {

SynthParams SmallRoll() {
  SynthParams params = ParamsForDifficulty(Difficulty::Hard);
  params.seed = 3;
  params.frames = 2;
  params.height = 500;
  return params;
}

bool SamePixels(const std::vector<RollPixel>& a, const std::vector<RollPixel>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (a[i].c[c] != b[i].c[c]) return false;
    }
  }
  return a.size() == b.size();
}

TEST(RollRenderer, ThreadsAndTilesDoNotChangeThePixels) {
  const RollPlan plan(SmallRoll());
  const auto scenesOne = BuildScenes(plan, {}, 1), scenesFour = BuildScenes(plan, {}, 4);
  const RollRenderer one(plan, scenesOne), four(plan, scenesFour);
  const int x0 = plan.LeaderEnd() - 300, x1 = x0 + 1200, rows = plan.Height();
  std::vector<RollPixel> a(static_cast<size_t>(x1 - x0) * rows), b(a.size()), c(a.size());
  one.Render(x0, x1, 0, rows, true, a.data());
  four.RenderParallel(x0, x1, 0, rows, true, 4, b.data());
  EXPECT_TRUE(SamePixels(a, b));
  // Two tiles side by side make the same columns as one.
  const int middle = x0 + 517;
  four.Render(x0, middle, 0, rows, true, c.data());
  four.Render(middle, x1, 0, rows, true, c.data() + static_cast<size_t>(middle - x0) * rows);
  EXPECT_TRUE(SamePixels(a, c));
}

TEST(RollRenderer, TiffWritingOnTwoThreadsIsReproducible) {
  const RollPlan plan(SmallRoll());
  const auto scenes = BuildScenes(plan, {}, 4);
  const RollRenderer renderer(plan, scenes);
  const TestSupport::TempFolder temp;
  const std::filesystem::path& folder = temp.Dir();
  auto bytesOf = [&](int threads, RollLayout layout) {
    const std::string path = (folder / ("roll-" + std::to_string(threads) + ".tif")).string();
    WriteRollTiff(plan, renderer, layout, path, threads, false);
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  for (RollLayout layout : {RollLayout::ScanRgbi, RollLayout::FilmPlanar}) {
    const auto single = bytesOf(1, layout), many = bytesOf(4, layout);
    EXPECT_GT(single.size(), static_cast<size_t>(plan.Width()) * plan.Height() * 6);
    EXPECT_EQ(single, many) << LayoutName(layout);
  }
}

}  // namespace
