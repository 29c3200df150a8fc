// The classifier's weights from the program's own resource, under Wine. The test program has no weights resource
// of its own; it makes copies of itself with generated weights embedded (forced-class weights, so the classifier's
// answer is known) and runs one test in each copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "orientation/classifier.h"
#include "orientation/weight_store.h"
#include "output/orient_detect.h"
#include "tests/support/temp_folder.h"
#include "tools/orient_weight_generator.h"

namespace {

constexpr const char* kChildVariable = "NORVALE_ORIENT_CHILD";
constexpr const char* kChildTest = "OrientWeightsResource.ChildLoadsItsOwnResource";

std::string ChildMode() {
  const char* mode = std::getenv(kChildVariable);
  return mode == nullptr ? "" : mode;
}

// Copies this program to `copy` with `bytes` as its resource RT_RCDATA 101.
void EmbedInCopy(const std::wstring& copy, const void* bytes, DWORD size) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(101),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<void*>(bytes), size));
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
}

// Runs the child test in `copy` with the mode in its environment; returns its exit code.
DWORD RunChild(const std::wstring& copy, const std::string& mode) {
  SetEnvironmentVariableA(kChildVariable, mode.c_str());
  const std::string filter = std::string(" --gtest_filter=") + kChildTest;
  std::wstring command = L"\"" + copy + L"\"" + std::wstring(filter.begin(), filter.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  if (!started) return 1000 + GetLastError();
  DWORD code = 2000;
  if (WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(OrientWeightsResource, AProgramWithoutTheResourceReportsFailure) {
  if (!ChildMode().empty()) GTEST_SKIP() << "child run";
  EXPECT_FALSE(OrientDetect::LoadWeights());
  EXPECT_EQ(orient_is_loaded(), 0);
}

TEST(OrientWeightsResource, EmbeddedWeightsAreLoadedAndDecide) {
  if (!ChildMode().empty()) GTEST_SKIP() << "child run";
  TestSupport::TempFolder folder;
  const std::wstring copy = PathFromUtf8(folder.Path()).wstring() + L"\\with-weights.exe";
  const std::vector<uint16_t> weights = MakeForcedClassWeights(3);
  EmbedInCopy(copy, weights.data(), static_cast<DWORD>(weights.size() * sizeof(uint16_t)));
  EXPECT_EQ(RunChild(copy, "forced3"), 0u);
}

TEST(OrientWeightsResource, AResourceOfTheWrongSizeIsRefused) {
  if (!ChildMode().empty()) GTEST_SKIP() << "child run";
  TestSupport::TempFolder folder;
  const std::wstring copy = PathFromUtf8(folder.Path()).wstring() + L"\\short-weights.exe";
  const std::vector<uint16_t> shortWeights(1000, 0x3C00);
  EmbedInCopy(copy, shortWeights.data(), static_cast<DWORD>(shortWeights.size() * sizeof(uint16_t)));
  EXPECT_EQ(RunChild(copy, "refused"), 0u);
}

// Runs only inside a copy made above.
TEST(OrientWeightsResource, ChildLoadsItsOwnResource) {
  const std::string mode = ChildMode();
  if (mode.empty()) GTEST_SKIP() << "runs inside a copy with embedded weights";
  if (mode == "refused") {
    EXPECT_FALSE(OrientDetect::LoadWeights());
    EXPECT_EQ(orient_is_loaded(), 0);
    return;
  }
  ASSERT_EQ(mode, "forced3");
  ASSERT_TRUE(OrientDetect::LoadWeights());
  EXPECT_EQ(orient_is_loaded(), 1);
  std::vector<uint8_t> rgb(96 * 64 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37);
  EXPECT_EQ(orient_detect(rgb.data(), 96, 64), 3);
}

}  // namespace
