// A prepared save group whose diagnostic files go to a scratch folder, and "/save-disk" waiting briefly, for the
// tests of the vendor-output and diagnostic routes.
#pragma once

#include <string>

#include "base/file.h"
#include "base/path_text.h"
#include "server/diagnostic_output.h"
#include "tests/server/save_group_fixture.h"
#include "tests/support/temp_folder.h"

class DiagnosticFixture : public SaveGroupFixture {
 protected:
  DiagnosticFixture() {
    ScanServer::SetDiagnosticFolderForTest(Folder());
    ScanServer::SetSaveDiskWaitForTest(20, 150);  // three seconds at most
  }
  ~DiagnosticFixture() override {
    ScanServer::SetDiagnosticFolderForTest("");
    ScanServer::SetSaveDiskWaitForTest(0, 0);
  }

  // The folder the routes write to, with its separator.
  std::string Folder() const { return scratch_.Path() + "/"; }
  std::string FileBytes(const std::string& name) const { return ReadFileText(Folder() + name); }
  bool Exists(const std::string& name) const {
    std::error_code ignored;
    return std::filesystem::exists(PathFromUtf8(Folder() + name), ignored);
  }

  // The stand-in's window [left, left + width) over the strip height as 8-bit planes R, G, B.
  std::string Planes8(int32_t left, int32_t width, int32_t height) const {
    std::string bytes;
    for (int plane = 0; plane < 3; ++plane) {
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) bytes += static_cast<char>(StandinSample(left + x, y, plane) >> 6);
      }
    }
    return bytes;
  }

  TestSupport::TempFolder scratch_;
};
