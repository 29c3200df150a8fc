// The COM bridge's developer hook library comes from the installation settings key, and only from there.
#include "app/com_hook_setting.h"

#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "tests/app/fake_registry.h"

namespace {

TEST(ComHookSetting, TheSettingsValueReachesTheBridgeAndAMissingOneLoadsNothing) {
  FakeRegistry registry;
  EXPECT_EQ(InstallComHookSetting(), "");
  registry.PutRawString(AppSettings::kKeyPath, kHookLibraryValue, std::string("D:\\tools\\hook.dll") + '\0');
  EXPECT_EQ(InstallComHookSetting(), "D:\\tools\\hook.dll");
  registry.values.clear();
  EXPECT_EQ(InstallComHookSetting(), "");
}

}  // namespace
