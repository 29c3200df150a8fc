// The installation settings as driver discovery reads and writes them.
#pragma once

#include "app/app_settings.h"
#include "scanner/driver_discovery.h"

class AppDiscoverySettings final : public IDiscoverySettings {
 public:
  // The settings must outlive this view.
  explicit AppDiscoverySettings(AppSettings& settings) : settings_(settings) {}

  std::string PreferredDriver() const override { return settings_.PreferredDriver; }
  std::string LastDriverType() const override { return settings_.LastDriverType; }
  std::string InstallId() const override { return settings_.InstallId; }
  std::string StorageModeName() const override;
  // Stores the type and saves every value to the settings' storage.
  void SaveLastDriverType(const std::string& type) override;

 private:
  AppSettings& settings_;
};
