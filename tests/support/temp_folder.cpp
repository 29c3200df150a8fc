/*
 * Makes a uniquely named, emptied folder under the system temporary directory for each TempFolder
 * and removes it with its contents on destruction. A name joins a prefix, the process id, a
 * per-process counter and either the running gtest's suite and test name or the caller's name.
 * Path and File convert through PathToUtf8 and PathFromUtf8, so callers only handle UTF-8 strings.
 */
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/path_text.h"

#ifdef _WIN32
#include <process.h>
#define NORVALE_GETPID _getpid
#else
#include <unistd.h>
#define NORVALE_GETPID getpid
#endif

namespace TestSupport {
namespace {

// The process id keeps parallel test programs (ctest -j) out of each other's folders.
std::filesystem::path Fresh(const std::string& prefix, std::string name) {
  static std::atomic<int> counter{0};
  // Example: the third folder made in process 4242 with name "x" is "norvale-4242-3-x"; the atomic
  // counter keeps folders made by one process, from any thread, apart.
  name = prefix + std::to_string(NORVALE_GETPID()) + "-" + std::to_string(++counter) + "-" + name;
  for (char& c : name) {
    // Parameterised gtest names hold '/', which would otherwise split the name into nested
    // folders; ':' and '\\' are replaced for the same reason on Windows.
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  const std::filesystem::path path = std::filesystem::temp_directory_path() / PathFromUtf8(name);
  // A folder of the same name left by an earlier run with the same pid is emptied first, so the
  // test starts with an empty folder.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Used when a TempFolder is made outside a running test, where gtest has no current test info.
  if (info == nullptr) return "outside-a-test";
  return std::string(info->test_suite_name()) + "-" + info->name();
}

}  // namespace

TempFolder::TempFolder() : path_(Fresh("norvale-\xC3\xA9-", CurrentTestName())) {}

TempFolder::TempFolder(const std::string& name) : path_(Fresh("norvale-", name)) {}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps removal failures from throwing out of the destructor; they are
  // dropped.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Path() const { return PathToUtf8(path_); }

std::string TempFolder::File(const std::string& name) const { return PathToUtf8(path_ / PathFromUtf8(name)); }

}  // namespace TestSupport
