// The save settings as the scan server's colour chains read them, for the server's tests, test program and
// benchmarks: only the film type matters there.
#pragma once

#include <atomic>
#include <string>

#include "output/save_host.h"

class FilmTypeSettings final : public SavePipeline::ISaveSettings {
 public:
  std::atomic<int32_t> Film{1};  // a FilmColor value
  std::string OutputDirectory() override { return ""; }
  int32_t CurrentFilmColor() override { return Film.load(); }
  std::string LogDirectory() override { return ""; }
};
