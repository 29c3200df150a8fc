/*
 * The portable half of the WinUSB layer keeps a process-wide, mutex-guarded list of
 * device-interface GUIDs, seeded with the built-in GUID, and fills it from the registry.
 * DiscoverInterfaceGuids asks ReadInterfaceGuids for each hardware id, which reads the first
 * instance's value and turns the UTF-16 text into the in-memory layout with
 * ParseInterfaceGuidValue; each GUID found goes through AddGuid, which drops duplicates and stops
 * at kMaxGuids. OpenPid later walks the list through GuidCount and GuidAt. It also formats GUIDs
 * and the ControlOut failure log line.
 */
#include "scanner/winusb_transport.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/console.h"
#include "scanner/machine_registry.h"

namespace {

constexpr const char* kEnumUsbKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
// Fixed buffers of the registry reads: key path and instance name in characters, value in bytes.
constexpr size_t kKeyPathChars = 256;
constexpr size_t kInstanceNameChars = 128;
constexpr size_t kGuidValueBytes = 256;

struct GuidList {
  std::mutex lock;
  // The brace initializer fills only slot 0; later slots stay empty until AddGuid fills them in
  // order, so every slot below count holds a GUID.
  std::array<std::optional<GuidBytes>, WinUsbTransport::kMaxGuids> entries{WinUsbTransport::kBuiltInGuid};
  int32_t count = 1;
};

// Built on first call and shared by every caller; the lock guards entries and count together.
GuidList& Guids() {
  static GuidList list;
  return list;
}

// Any non-hex character gives -1, which the parser treats as a malformed value.
int HexDigit(uint16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const GuidBytes WinUsbTransport::kBuiltInGuid = {0x12, 0xF0, 0xA7, 0x8D, 0x35, 0x0F, 0x8B, 0x4C,
                                                 0x9A, 0x00, 0xF1, 0x35, 0xF2, 0x35, 0xF3, 0x35};

// Each UTF-16LE unit is rebuilt from two bytes, and an odd trailing byte is ignored; an opening
// brace is accepted only as the first unit, while dashes, closing braces and zero units are
// skipped anywhere.
bool ParseInterfaceGuidValue(const uint8_t* bytes, size_t size, GuidBytes& guid) {
  std::vector<uint8_t> parsed;
  int high = -1;
  const size_t chars = size / 2;
  for (size_t i = 0; i < chars; ++i) {
    const uint16_t c = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if ((i == 0 && c == '{') || c == '-' || c == '}' || c == 0) continue;
    const int digit = HexDigit(c);
    if (digit < 0) return false;  // a second GUID's brace lands here too
    if (high < 0) {
      high = digit;
    } else {
      parsed.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // A leftover nibble or any count other than 16 bytes fails, so 15 or 17 hex pairs are both
  // rejected.
  if (high >= 0 || parsed.size() != guid.size()) return false;
  // Text order to the in-memory layout: the first three groups are little-endian numbers.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Example: "{8DA7F012-0F35-...}" parses to 8D A7 F0 12 0F 35 ...; kOrder takes parsed[3], [2],
  // [1], [0] giving 12 F0 A7 8D, then 35 0F, exactly the start of kBuiltInGuid.
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = parsed[static_cast<size_t>(kOrder[i])];
  return true;
}

std::string ControlOutFailureText(uint8_t request, uint16_t value, int32_t length, uint32_t systemError) {
  // snprintf truncates to 95 characters plus the terminator.
  char text[96];
  std::snprintf(text, sizeof text, "  [WINUSB] ControlOut req=0x%02X val=0x%04X len=%d FAILED err=%u", request, value,
                static_cast<int>(length), static_cast<unsigned>(systemError));
  return text;
}

// Example: kBuiltInGuid prints as 12F0A78D-350F-8B4C-9A00-F135F235F335, the memory order rather
// than the registry's text order.
std::string WinUsbTransport::GuidToString(const GuidBytes& guid) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[guid[i] >> 4];
    text += kHex[guid[i] & 15];
  }
  return text;
}

bool WinUsbTransport::ReadInterfaceGuids(const std::string& hardwareId, GuidBytes& guid) {
  const std::string key = kEnumUsbKey + hardwareId;
  // A path that would not fit the 256-character registry buffer is refused rather than cut short.
  if (key.size() >= kKeyPathChars) return false;
  // Only the first device instance is read, even when the scanner was registered under several.
  const std::optional<std::string> instance = MachineRegistry().FirstSubkeyName(key, kInstanceNameChars);
  if (!instance) return false;
  const std::string parameters = key + "\\" + *instance + "\\Device Parameters";
  if (parameters.size() >= kKeyPathChars) return false;
  const std::optional<std::vector<uint8_t>> value =
      MachineRegistry().ReadValue(parameters, "DeviceInterfaceGUIDs", kGuidValueBytes);
  if (!value) return false;
  return ParseInterfaceGuidValue(value->data(), value->size(), guid);
}

// A miss for one id only logs and the next is still tried; the total counts the built-in entry, so
// it is never below 1.
void WinUsbTransport::DiscoverInterfaceGuids() {
  static const struct {
    const char* hardwareId;
    const char* label;
  } kIds[] = {{"VID_0F05&PID_F235", "F235"}, {"VID_0F05&PID_F135", "F135"}};
  for (const auto& id : kIds) {
    GuidBytes guid{};
    if (ReadInterfaceGuids(id.hardwareId, guid)) {
      Console::WriteLine(std::string("  [WINUSB] ") + id.label + " GUID: " + GuidToString(guid));
      AddGuid(guid);
    } else {
      Console::WriteLine(std::string("  [WINUSB] ") + id.label + " GUID: not found in registry");
    }
  }
  Console::WriteLine("  [WINUSB] Total GUIDs discovered: " + std::to_string(GuidCount()));
}

int32_t WinUsbTransport::GuidCount() {
  GuidList& list = Guids();
  std::lock_guard<std::mutex> hold(list.lock);
  return list.count;
}

// Returns a copy taken under the lock; nullopt for any index outside 0 to count-1.
std::optional<GuidBytes> WinUsbTransport::GuidAt(int32_t index) {
  GuidList& list = Guids();
  std::lock_guard<std::mutex> hold(list.lock);
  if (index < 0 || index >= list.count) return std::nullopt;
  return list.entries[static_cast<size_t>(index)];
}

// The duplicate check comes before the capacity check, so re-adding a held GUID to a full list is
// silent, and any further distinct GUID is dropped without a log.
void WinUsbTransport::AddGuid(const GuidBytes& guid) {
  GuidList& list = Guids();
  std::lock_guard<std::mutex> hold(list.lock);
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.entries[static_cast<size_t>(i)] == guid) return;
  }
  if (list.count >= kMaxGuids) return;
  list.entries[static_cast<size_t>(list.count++)] = guid;
}

void WinUsbTransport::ResetGuidsForTest() {
  GuidList& list = Guids();
  std::lock_guard<std::mutex> hold(list.lock);
  // Slot 0 gets the built-in GUID and the other slots become empty again.
  list.entries = {kBuiltInGuid};
  list.count = 1;
}
