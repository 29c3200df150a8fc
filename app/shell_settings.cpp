/*
 * Reads shell-related settings from the registry under the application's key, falling back to
 * built-in defaults. The maker's web address is used only when it passes IsWebAddress. The
 * fallback browser path is taken as stored.
 */
#include "app/shell_settings.h"

#include "app/app_settings.h"
#include "app/registry.h"

namespace ShellSettings {
namespace {

// Upper-case letters survive the QR code's upper-casing: the host is case-blind and the path is empty.
constexpr const char* kDefaultMakerWebAddress = "https://merrow.example/";
constexpr const char* kDefaultFallbackBrowser = "C:\\Program Files\\Supermium\\chrome.exe";

// Only the text is folded, and only ASCII letters, so `prefix` must already be lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(std::string_view text) {
  size_t schemeLength = 0;
  if (StartsWithIgnoringCase(text, "https://")) schemeLength = 8;
  else if (StartsWithIgnoringCase(text, "http://")) schemeLength = 7;
  else return false;
  if (text.size() <= schemeLength) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Any control character, space, DEL or double quote anywhere rejects the text. Bytes of 0x80
    // and above pass.
    if (u <= 0x20 || u == 0x7F || c == '"') return false;
  }
  return true;
}

std::string MakerWebAddress() {
  const std::optional<std::string> stored = Registry::Current().ReadString(AppSettings::kKeyPath, "MakerWebAddress");
  return stored && IsWebAddress(*stored) ? *stored : kDefaultMakerWebAddress;
}

std::string FallbackBrowser() {
  const std::optional<std::string> stored = Registry::Current().ReadString(AppSettings::kKeyPath, "FallbackBrowser");
  // An empty stored string is returned as it is, not replaced by the default.
  return stored ? *stored : kDefaultFallbackBrowser;
}

}  // namespace ShellSettings
