// The IR-channel guard against the real registry of the Wine prefix: HKEY_LOCAL_MACHINE, in the 32-bit view that
// the vendor's 32-bit software reads. Read back with advapi32 directly, not through the program's registry code.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "server/ir_channel_enabled.h"
#include "tests/support/console_capture.h"

namespace {

const wchar_t kKey[] = L"Software\\Pakon\\TLA\\Scan\\Test";
const wchar_t kValue[] = L"IrChannelSavedInPlanarFile";

// Opens the key in the 32-bit view; a missing key or value, or a type other than REG_DWORD, gives
// none.
std::optional<DWORD> Read() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG result = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

// Creates the key when needed, then sets a DWORD or deletes the value for none; the ASSERT returns
// only from this helper.
void Write(std::optional<DWORD> value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (value) {
    RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof *value);
  } else {
    RegDeleteValueW(key, kValue);
  }
  RegCloseKey(key);
}

struct Case {
  const char* Name;
  std::optional<DWORD> Before;
  // The DWORD expected while the guard lives.
  DWORD WhileOn;
};

class IrChannelRegistryTest : public ::testing::TestWithParam<Case> {};

TEST_P(IrChannelRegistryTest, SetsAndRestoresTheValue) {
  Write(GetParam().Before);
  TestSupport::ConsoleCapture quiet;
  {
    IrChannelEnabled guard;
    EXPECT_EQ(Read(), GetParam().WhileOn);
    guard.Dispose();
  }
  // After Dispose the prior state must be back, including an absent value.
  EXPECT_EQ(Read(), GetParam().Before);
  // Removes the value so the next case starts from the state it writes.
  Write(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Values, IrChannelRegistryTest,
                         ::testing::Values(Case{"Absent", std::nullopt, 1}, Case{"Zero", DWORD{0}, 1},
                                           Case{"AlreadyOn", DWORD{5}, 5}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

}  // namespace
