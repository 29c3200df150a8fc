// The reader of "settings.json" on arbitrary text, for every key the program looks up: it finds a value, finds
// none, or raises std::runtime_error for text that ends inside an escape. A number it parses reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/settings_json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"InstallId", "LastDriverType", "PreferredDriver", "HelpDialogShown", "SchemaVersion"}) {
    try {
      const std::optional<std::string> value = SettingsJsonReader::Find(text, key);
      if (!value) continue;
      if (const std::optional<int32_t> number = SettingsJsonReader::ParseInt32(*value)) {
        if (SettingsJsonReader::ParseInt32(std::to_string(*number)) != number) std::abort();
      }
    } catch (const std::runtime_error&) {
    }
  }
  if (const std::optional<int32_t> number = SettingsJsonReader::ParseInt32(text)) {
    if (SettingsJsonReader::ParseInt32(std::to_string(*number)) != number) std::abort();
  }
  return 0;
}
