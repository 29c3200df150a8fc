// A fresh folder under the temporary directory for one test, named after it with a non-ASCII letter (so Windows
// must take the UTF-16 path); removed with its contents by the destructor. Paths are UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/path_text.h"

namespace TestFiles {

class ScratchFolder {
 public:
  ScratchFolder() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("norvale-\xC3\xA9-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / PathFromUtf8(name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Path() const { return PathToUtf8(path_); }
  std::string File(const std::string& name) const { return PathToUtf8(path_ / PathFromUtf8(name)); }

 private:
  std::filesystem::path path_;
};

}  // namespace TestFiles
