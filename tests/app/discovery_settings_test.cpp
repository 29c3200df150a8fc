// Driver discovery's view of the installation settings: what it reads, and that the connected type is stored and
// saved where the settings live.
#include "app/discovery_settings.h"

#include <gtest/gtest.h>

#include "tests/support/console_capture.h"
#include "tests/app/fake_registry.h"

namespace {

// The loop changes the settings after the view is built and expects each new name, so the view
// must read the settings object it was given rather than a copy taken at construction.
TEST(AppDiscoverySettings, ReadsTheValuesAndNamesTheStorage) {
  AppSettings settings;
  settings.InstallId = "IRHab1";
  settings.PreferredDriver = "kernel";
  settings.LastDriverType = "usermode";
  AppDiscoverySettings view(settings);
  EXPECT_EQ(view.InstallId(), "IRHab1");
  EXPECT_EQ(view.PreferredDriver(), "kernel");
  EXPECT_EQ(view.LastDriverType(), "usermode");
  const std::pair<StorageMode, const char*> names[] = {
      {StorageMode::Registry, "Registry"}, {StorageMode::File, "File"}, {StorageMode::None, "None"}};
  for (const auto& [mode, name] : names) {
    settings.StorageMode = mode;
    EXPECT_EQ(view.StorageModeName(), name);
  }
}

// The FakeRegistry installs itself as the process registry for this test's lifetime, so the save
// lands in its map. With StorageMode::Registry, saving updates both the in-memory field and the
// value under AppSettings::kKeyPath.
TEST(AppDiscoverySettings, TheConnectedTypeIsSavedToTheRegistry) {
  FakeRegistry registry;
  TestSupport::ConsoleCapture console;
  AppSettings settings;
  settings.StorageMode = StorageMode::Registry;
  settings.InstallId = "IRHab1";
  AppDiscoverySettings view(settings);
  view.SaveLastDriverType("kernel");
  EXPECT_EQ(settings.LastDriverType, "kernel");
  const FakeRegistry::Value* saved = registry.Find(AppSettings::kKeyPath, "LastDriverType");
  ASSERT_NE(saved, nullptr);
  // The fake's WriteString stores the text plus one terminating NUL, so the expected raw data is
  // "kernel" followed by a single '\0'.
  EXPECT_EQ(saved->raw, std::string("kernel") + '\0');
}

}  // namespace
