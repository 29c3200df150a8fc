// Driver discovery as the program runs it, for com_road_check.sh under Wine's version settings: the real system
// probes, the installation settings in the registry, the COM road against the registered stand-in server, and a
// user-mode driver that answers as told (the USB road has its own tests).
//   discovery-probe.exe [--choice=TYPE] [--usermode=ok|false|fail:MESSAGE] [--preferred=TYPE]
// Prints the discovery log, then "ORDER a,b" and "JSON " + the one-line JSON; exits 0 when a driver connected.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/app_settings.h"
#include "base/console.h"
#include "app/discovery_settings.h"
#include "scanner/driver_discovery.h"
#include "tests/scanner/stub_driver.h"

namespace {

class ProbeFactory final : public IDriverFactory {
 public:
  explicit ProbeFactory(std::string usermode) : usermode_(std::move(usermode)) {}
  std::optional<UsbDeviceInfo> DetectDevice() override { return SystemDriverFactory().DetectDevice(); }
  std::string DeviceStatusText(const UsbDeviceInfo& device) override {
    return SystemDriverFactory().DeviceStatusText(device);
  }
  std::unique_ptr<IScannerDriver> MakeDriver(const std::string& type, const std::string& replayPath) override {
    if (type == "usermode") {
      return std::make_unique<StubDriver>("UserModeDriver", [answer = usermode_]() -> bool {
        if (answer.rfind("fail:", 0) == 0) throw std::runtime_error(answer.substr(5));
        return answer == "ok";
      });
    }
    return SystemDriverFactory().MakeDriver(type, replayPath);
  }

 private:
  std::string usermode_;
};

std::string Value(int argc, char** argv, const std::string& option) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(option, 0) == 0) return argument.substr(option.size());
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string choice = Value(argc, argv, "--choice=");
  ProbeFactory factory(Value(argc, argv, "--usermode=").empty() ? "false" : Value(argc, argv, "--usermode="));
  DriverDiscovery::SetDriverFactory(&factory);

  AppSettings settings;
  settings.Load();
  if (const std::string preferred = Value(argc, argv, "--preferred="); !preferred.empty()) {
    settings.PreferredDriver = preferred;
  }
  AppDiscoverySettings view(settings);
  const std::optional<std::string> chosen = choice.empty() ? std::nullopt : std::optional<std::string>(choice);

  const DriverDiscovery::WindowsVersion version = DriverDiscovery::GetWindowsVersion();
  std::string order;
  for (const std::string& type : DriverDiscovery::BuildDriverOrder(chosen, view, version.Major)) {
    order += (order.empty() ? "" : ",") + type;
  }
  DiscoveryResult result = DriverDiscovery::Discover(view, nullptr, chosen, std::nullopt);
  if (result.Driver) DriverDiscovery::LogResult(result, view);
  Console::WriteLine("ORDER " + order);
  Console::WriteLine("VERSION " + std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
                     std::to_string(version.Build));
  Console::WriteLine("JSON " + DriverDiscovery::ToJson(result, view));
  Console::Flush();
  const bool connected = result.Driver != nullptr;
  result.Driver.reset();
  DriverDiscovery::SetDriverFactory(nullptr);
  return connected ? 0 : 1;
}
