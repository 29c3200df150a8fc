// The operator's preference values under HKEY_CURRENT_USER "SOFTWARE\Norvale", one value per call. No cache and no
// failure reports: reads fall back to the caller's default, failed writes are dropped. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace DeverezRegistry {

constexpr const char* kKeyPath = "SOFTWARE\\Norvale";

int32_t GetDword(std::string_view name, int32_t defaultValue);
void SetDword(std::string_view name, int32_t value);
std::string GetString(std::string_view name, std::string_view defaultValue);
void SetString(std::string_view name, std::string_view value);

}  // namespace DeverezRegistry
