// Rendering speed of synth-roll: nanoseconds per pixel of a typical 36-frame colour-negative roll of 2000 rows,
// against copying the same bytes (memory bandwidth), and the time the whole roll takes to render.
//   tools_synth_roll [columns] [threads]    (default: the whole roll, 4 threads; the smoke run renders 3000 columns)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/roll_renderer.h"
#include "tools/synth_roll/scene_raster.h"

int main(int argc, char** argv) {
  SynthParams params = ParamsForDifficulty(Difficulty::Typical);
  params.seed = 7;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const RollPlan plan(params);
  const std::vector<SceneRaster> scenes = BuildScenes(plan, {}, threads);
  const RollRenderer renderer(plan, scenes);
  const int columns = argc > 1 ? std::min(plan.Width(), std::max(1, std::atoi(argv[1]))) : plan.Width();
  const int rows = plan.Height(), block = 512;

  std::vector<RollPixel> pixels(static_cast<size_t>(block) * rows), copy(pixels.size());
  const auto start = std::chrono::steady_clock::now();
  for (int x0 = 0; x0 < columns; x0 += block) {
    renderer.RenderParallel(x0, std::min(columns, x0 + block), 0, rows, true, threads, pixels.data());
  }
  const double render = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto copyStart = std::chrono::steady_clock::now();
  for (int x0 = 0; x0 < columns; x0 += block) {
    std::memcpy(copy.data(), pixels.data(), pixels.size() * sizeof(RollPixel));
    pixels[static_cast<size_t>(x0 % block)].c[0] ^= copy[0].c[1];  // keep the copies observable
  }
  const double copied = std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();

  const double count = static_cast<double>(columns) * rows;
  const double whole = render / columns * plan.Width();
  std::printf("synth-roll render: %d of %d columns x %d rows, %d threads\n", columns, plan.Width(), rows, threads);
  std::printf("  %.1f ns/pixel, %.2f ns/pixel to copy the same bytes: ratio %.1f\n", render / count * 1e9,
              copied / count * 1e9, render / std::max(copied, 1e-9));
  std::printf("  whole 36-frame roll: %.2f s of rendering (target: a few seconds including the file)\n", whole);
  return 0;
}
