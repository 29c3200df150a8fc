/*
 * Reads the hook library path from the settings key, passes it to the COM bridge and returns it.
 */
#include "app/com_hook_setting.h"

#include "app/app_settings.h"
#include "app/registry.h"
#include "scanner/com_bridge.h"

std::string InstallComHookSetting() {
  const std::string path = Registry::Current().ReadString(AppSettings::kKeyPath, kHookLibraryValue).value_or("");
  ComBridge::SetHookLibraryPath(path);
  return path;
}
