/*
 * Passes each call straight to Registry::Current() under kKeyPath, with nothing kept between
 * calls. A read that comes back empty returns the caller's default instead.
 */
#include "app/deverez_registry.h"

#include "app/registry.h"

namespace DeverezRegistry {

int32_t GetDword(std::string_view name, int32_t defaultValue) {
  const std::optional<uint32_t> value = Registry::Current().ReadDword(kKeyPath, name);
  // The stored DWORD is cast to signed, so 0xFFFFFFFF reads back as -1, the same value SetDword's
  // cast stores for -1.
  return value ? static_cast<int32_t>(*value) : defaultValue;
}

void SetDword(std::string_view name, int32_t value) {
  Registry::Current().WriteDword(kKeyPath, name, static_cast<uint32_t>(value));
}

std::string GetString(std::string_view name, std::string_view defaultValue) {
  std::optional<std::string> value = Registry::Current().ReadString(kKeyPath, name);
  return value ? std::move(*value) : std::string(defaultValue);
}

void SetString(std::string_view name, std::string_view value) {
  Registry::Current().WriteString(kKeyPath, name, value);
}

}  // namespace DeverezRegistry
