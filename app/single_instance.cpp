/*
 * Builds and reads the build-stamp message that two running copies exchange, and picks the running
 * copy's reply. Payload writes the stamp as decimal text ending in one NUL. ParseStamp reads that
 * form and looser variants, giving 0 for anything unreadable. Reply compares the two stamps.
 */
#include "app/single_instance.h"

#include <charconv>
#include <string_view>

namespace SingleInstance {

std::string Payload(int64_t stamp) {
  std::string text = std::to_string(stamp);
  text.push_back('\0');
  return text;
}

int64_t ParseStamp(const char* data, size_t size) {
  if (data == nullptr) return 0;
  std::string_view text(data, size);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // from_chars takes a minus sign but not a plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // A plus followed by a second sign, as in "+-5", is refused here; otherwise from_chars would
    // go on to accept the minus.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return 0;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters or an empty text give 0, so "12x" is rejected rather than read as 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

int Reply(int64_t own, int64_t incoming) { return own >= incoming ? kCurrentStays : kOlderClosing; }

}  // namespace SingleInstance
