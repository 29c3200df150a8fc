#include "output/save_host.h"

#include <atomic>

#include "app/deverez_registry.h"
#include "app/log_directory.h"
#include "app/scan_preferences.h"

namespace SavePipeline {

IMessagePoster& PlatformMessagePoster();

namespace {

class PreferenceSettings final : public ISaveSettings {
 public:
  std::string OutputDirectory() override { return ScanPreferences::GetOutputDirectory(); }
  int32_t CurrentFilmColor() override { return ScanPreferences::GetFilmColor(); }
  std::string LogDirectory() override { return ::LogDirectory::Path(); }
  bool SaveFullrollPositive() override { return DeverezRegistry::GetDword("SaveFullrollPositive", 1) != 0; }
};

std::atomic<IMessagePoster*> g_poster{nullptr};
std::atomic<ISaveSettings*> g_settings{nullptr};

}  // namespace

IMessagePoster& MessagePoster() {
  IMessagePoster* poster = g_poster.load(std::memory_order_acquire);
  return poster != nullptr ? *poster : PlatformMessagePoster();
}

ISaveSettings& Settings() {
  static PreferenceSettings preferences;
  ISaveSettings* settings = g_settings.load(std::memory_order_acquire);
  return settings != nullptr ? *settings : preferences;
}

void SetMessagePoster(IMessagePoster* poster) { g_poster.store(poster, std::memory_order_release); }
void SetSettings(ISaveSettings* settings) { g_settings.store(settings, std::memory_order_release); }

}  // namespace SavePipeline
