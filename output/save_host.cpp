#include "output/save_host.h"

#include <atomic>

#include <stdexcept>

namespace SavePipeline {

IMessagePoster& PlatformMessagePoster();

namespace {

// Until the program installs its settings there is no output directory to save into: a save fails with this
// error rather than writing somewhere the operator never chose.
class NoSettings final : public ISaveSettings {
 public:
  std::string OutputDirectory() override { throw std::runtime_error(kMissing); }
  int32_t CurrentFilmColor() override { throw std::runtime_error(kMissing); }
  std::string LogDirectory() override { throw std::runtime_error(kMissing); }

 private:
  static constexpr const char* kMissing = "No save settings installed";
};

std::atomic<IMessagePoster*> g_poster{nullptr};
std::atomic<ISaveSettings*> g_settings{nullptr};

}  // namespace

IMessagePoster& MessagePoster() {
  IMessagePoster* poster = g_poster.load(std::memory_order_acquire);
  return poster != nullptr ? *poster : PlatformMessagePoster();
}

ISaveSettings& Settings() {
  static NoSettings none;
  ISaveSettings* settings = g_settings.load(std::memory_order_acquire);
  return settings != nullptr ? *settings : none;
}

void SetMessagePoster(IMessagePoster* poster) { g_poster.store(poster, std::memory_order_release); }
void SetSettings(ISaveSettings* settings) { g_settings.store(settings, std::memory_order_release); }

}  // namespace SavePipeline
