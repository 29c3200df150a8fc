// Under Wine: the latest link with the system's own directory links and attributes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/latest_link.h"
#include "base/path_text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

// Counts as Wine only when the SOFTWARE\Wine key opens for reading; any open error, a missing key
// included, gives false.
bool UnderWine() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wine", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class LatestLinkWin : public ::testing::Test {
 protected:
  // The accented output folder name makes UpdateLatestLink carry non-ASCII text through its UTF-8
  // paths. Both scans are made before any test runs, and each raw-sensor.bin holds its own stamp,
  // so a read through the link shows which scan it points at.
  void SetUp() override {
    output = temp.Dir().wstring() + L"\\latest-link-\u00e9t\u00e9";
    first = MakeScan(L"2026-03-14-091502");
    second = MakeScan(L"2026-03-14-101010");
  }
  void TearDown() override {
    // Restores the default choice between directory links and shell links, so one test's override
    // does not carry into the next.
    PakonScan::SetShellLinksForTest(std::nullopt);
    RemoveDirectoryW(Latest().c_str());  // the link itself, before its targets go (with the folder)
  }
  std::wstring MakeScan(const std::wstring& stamp) {
    const std::wstring scan = output + L"\\" + stamp;
    std::filesystem::create_directories(scan);
    // The stamp, in UTF-8, is the file's whole content; ReadFileBytes compares it against the
    // expected scan.
    std::ofstream(std::filesystem::path(scan + L"\\raw-sensor.bin")) << PathToUtf8(stamp);
    return scan;
  }
  std::wstring Latest() const { return output + L"\\latest"; }
  std::string Utf8(const std::wstring& path) const { return PathToUtf8(std::filesystem::path(path)); }

  TestSupport::TempFolder temp;
  std::wstring output;
  std::wstring first;
  std::wstring second;
};

TEST_F(LatestLinkWin, DirectoryLinkFollowsTheNewestScan) {
  // The output folder is passed here with a trailing separator and in the other test without one,
  // so both spellings must produce the same latest entry.
  PakonScan::UpdateLatestLink(Utf8(output) + "\\", Utf8(first));
  const DWORD attributes = GetFileAttributesW(Latest().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && UnderWine()) {
    // Wine 8's CreateSymbolicLinkW reports success and creates nothing.
    GTEST_SKIP() << "this Wine creates no directory links";
  }
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // The reparse-point attribute marks latest as a directory link rather than a plain folder.
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(ReadFileBytes(Latest() + L"\\raw-sensor.bin"), "2026-03-14-091502");

  // Retargeting must change what the link shows, and the first scan's own file must survive, so
  // replacing the link never deletes through it into its old target.
  PakonScan::UpdateLatestLink(Utf8(output) + "\\", Utf8(second));
  EXPECT_EQ(ReadFileBytes(Latest() + L"\\raw-sensor.bin"), "2026-03-14-101010");
  EXPECT_EQ(ReadFileBytes(first + L"\\raw-sensor.bin"), "2026-03-14-091502");
}

TEST_F(LatestLinkWin, OrdinaryDirectoryStaysAndShellLinksReplaceDirectoryLinks) {
  // An ordinary folder already named latest, holding content, is left in place rather than
  // replaced: afterwards it has no reparse-point attribute and keep still exists.
  std::filesystem::create_directories(Latest() + L"\\keep");
  PakonScan::UpdateLatestLink(Utf8(output), Utf8(first));
  EXPECT_EQ(GetFileAttributesW(Latest().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_NE(GetFileAttributesW((Latest() + L"\\keep").c_str()), INVALID_FILE_ATTRIBUTES);
  // Removed by hand so that the next call can create a directory link in its place.
  std::filesystem::remove_all(Latest());

  PakonScan::UpdateLatestLink(Utf8(output), Utf8(first));
  // From here on updates write shell links, so the directory link made just before must go and
  // latest.lnk is written beside it.
  PakonScan::SetShellLinksForTest(true);
  PakonScan::UpdateLatestLink(Utf8(output), Utf8(second));
  EXPECT_EQ(GetFileAttributesW(Latest().c_str()), INVALID_FILE_ATTRIBUTES);  // the directory link is gone
  EXPECT_EQ(ReadFileBytes(first + L"\\raw-sensor.bin"), "2026-03-14-091502");
  const std::string lnk = ReadFileBytes(Latest() + L".lnk");
  // The target is stored one byte per character, so its length in bytes equals second.size() in
  // wide characters; adding 122 fixed bytes and one terminating byte gives the expected size.
  EXPECT_EQ(lnk.size(), 122u + second.size() + 1);  // the accented folder name is written with "?"
  EXPECT_NE(lnk.find("latest-link-?t?\\2026-03-14-101010"), std::string::npos);
}

}  // namespace
