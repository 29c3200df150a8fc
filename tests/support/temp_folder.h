// A fresh folder under the temporary directory for one test, removed with its contents by the destructor. Paths
// are UTF-8.
//   TempFolder()      named after the running test, with a non-ASCII letter, so Windows must take the UTF-16 path;
//   TempFolder(name)  named after `name` in ASCII, for tests that compare paths with ASCII-only forms of them.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

class TempFolder {
 public:
  TempFolder();
  explicit TempFolder(const std::string& name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path() const;
  const std::filesystem::path& Dir() const { return path_; }
  // The UTF-8 path of name (which may hold subfolders) inside the folder; nothing is created.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace TestSupport
