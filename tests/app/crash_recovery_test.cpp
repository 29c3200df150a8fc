// Crash recovery: stripes left in the newest scan folders become the scan's RGBI and RGB full-roll files.
#include "app/crash_recovery.h"

#include <gtest/gtest.h>

#include "output/frames_not_saved.h"
#include "output/save_pipeline.h"
#include "tests/app/recorder_test_support.h"

namespace RecorderTest {
namespace {

namespace fs = std::filesystem;

class CrashRecoveryTest : public RecorderTestBase {
 protected:
  std::string ScanFolder(const std::string& name) const {
    const std::string path = PathToUtf8(PathFromUtf8(output) / PathFromUtf8(name));
    fs::create_directories(PathFromUtf8(path));
    return path;
  }
  // A stripe file's order of the pixels of `rows` lines: blocks of 256 columns, each column by column.
  static std::vector<uint8_t> Tiled(const std::vector<uint8_t>& lines, int32_t width, int32_t rows) {
    std::vector<uint8_t> tiled;
    for (int32_t block = 0; block < width; block += 256) {
      for (int32_t column = block; column < std::min(width, block + 256); ++column) {
        for (int32_t r = 0; r < rows; ++r) {
          const auto pixel = lines.begin() + (static_cast<ptrdiff_t>(r) * width + column) * 8;
          tiled.insert(tiled.end(), pixel, pixel + 8);
        }
      }
    }
    return tiled;
  }
  // Stripes of the given row counts, rows of `width` RGBI pixels; returns the image they hold, line after line.
  std::vector<uint8_t> WriteStripes(const std::string& scanFolder, int32_t width, const std::vector<int32_t>& rows) {
    const fs::path stripes = PathFromUtf8(scanFolder) / ".stripes";
    fs::create_directories(stripes);
    std::vector<uint8_t> all;
    uint16_t tag = 0;
    for (size_t s = 0; s < rows.size(); ++s) {
      std::vector<uint8_t> bytes;
      for (int32_t r = 0; r < rows[s]; ++r) {
        const std::vector<uint8_t> line = Line(width, static_cast<uint16_t>(r * 11), static_cast<uint16_t>(s * 900 + r),
                                               static_cast<uint16_t>(60000 - r), tag++);
        bytes.insert(bytes.end(), line.begin(), line.end());
      }
      const std::vector<uint8_t> tiled = Tiled(bytes, width, rows[s]);
      char name[32];
      std::snprintf(name, sizeof name, "stripe_%04zu.bin", s);
      WriteFileBytes(PathToUtf8(stripes / name), tiled.data(), tiled.size());
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
  }
  static bool Exists(const std::string& path) {
    std::error_code e;
    return fs::exists(PathFromUtf8(path), e);
  }
  static std::string In(const std::string& folder, const std::string& name) {
    return PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(name));
  }
};

TEST_F(CrashRecoveryTest, StripesInTheNewestFolderBecomeBothFullRollFiles) {
  const std::string name = "2026-03-14-091502";
  const std::string scan = ScanFolder(name);
  const std::vector<uint8_t> stripes = WriteStripes(scan, 2000, {256, 256, 100});
  PakonScan::RecoverUnfinishedScans();

  const FullRoll rgbi = ReadFullRoll(In(scan, "fullroll-rgbi-" + name + ".tif"));
  const FullRoll rgb = ReadFullRoll(In(scan, "fullroll-" + name + ".tif"));
  EXPECT_EQ(rgbi.width, 2000);
  EXPECT_EQ(rgbi.rows, 612);
  EXPECT_EQ(rgb.rows, 612);
  EXPECT_EQ(rgbi.samples, 4);
  EXPECT_EQ(rgb.samples, 3);
  EXPECT_EQ(rgb.description, "Pakon F135 scan (recovered)");
  EXPECT_TRUE(rgbi.pixels == stripes);
  EXPECT_TRUE(rgb.pixels == RgbOf({stripes}));
  EXPECT_FALSE(Exists(In(scan, ".stripes")));
  std::vector<Posted> progress;
  for (uintptr_t done = 1; done <= 6; ++done) progress.push_back({PakonScan::WM_RECOVERY_PROGRESS, done, 6});
  EXPECT_EQ(host.Messages(), progress);
  EXPECT_TRUE(console.Contains("[RECOVERY] Recovered 612 lines from stripes in " + scan));
  // No frame was cut from a roll still being recorded: it is named from this start on until its frames are saved.
  EXPECT_TRUE(console.Contains("[RECOVERY] Frames of " + scan +
                               " noted as not saved: its full roll was finished by the recovery"))
      << console.All();
  EXPECT_TRUE(SavePipeline::FramesNotSaved(PathFromUtf8(scan)));
  EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(), std::vector<std::string>{scan});
}

TEST_F(CrashRecoveryTest, OnlyTheFiveNewestStampFoldersAreExamined) {
  // Six scan folders, the oldest with stripes; a "latest" link and a folder of another name do not count.
  const std::string oldest = ScanFolder("2026-03-01-080000");
  WriteStripes(oldest, 16, {10});
  for (int day = 2; day <= 6; ++day) ScanFolder("2026-03-0" + std::to_string(day) + "-080000");
  const std::string newest = ScanFolder("2026-03-06-080000");
  WriteStripes(newest, 16, {5});
  ScanFolder("notes");
  WriteStripes(ScanFolder("zz-not-a-scan"), 16, {3});
#ifndef _WIN32
  fs::create_directory_symlink(PathFromUtf8(newest), PathFromUtf8(output) / "latest");
#endif
  WriteFileBytes(In(newest, "fullroll-2026-03-06-080000.json"), "{\"ccd_width\": 16}", 17);
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(Exists(In(oldest, ".stripes")));
  EXPECT_FALSE(Exists(In(oldest, "fullroll-2026-03-01-080000.tif")));
  EXPECT_EQ(ReadFullRoll(In(newest, "fullroll-2026-03-06-080000.tif")).rows, 5);
  EXPECT_TRUE(Exists(In(output, "zz-not-a-scan/.stripes")));
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Recovered "), 1u) << console.All();
}

struct KeptStripesCase {
  const char* name;
  std::vector<int64_t> lengths;    // bytes of each stripe
  std::vector<const char*> files;  // stripe names; empty: stripe_0.bin, stripe_1.bin, ...
  std::string sidecar;             // start sidecar text; empty: none
  const char* reason;              // part of the log line
};

void PrintTo(const KeptStripesCase& c, std::ostream* out) { *out << c.name; }

std::string OversizeSidecar() {
  return "{\"ccd_width\": 64, \"pad\": \"" + std::string(1 << 20, 'x') + "\"}";
}

const KeptStripesCase kKeptStripesCases[] = {
    {"LastStripeOfAnotherWidth", {256 * 2000 * 8, 100 * 1999 * 8}, {}, "", "width"},
    {"ShortMiddleStripe", {256 * 2000 * 8, 250 * 2000 * 8, 8 * 2000}, {}, "", "width"},
    {"NoWholeLine", {100 * 2000 * 8 + 4}, {}, "", "line width"},
    {"LoneStripeTheSidecarRefutes", {100 * 16 * 8}, {}, "{\"ccd_width\": 2000}", "width"},
    // A lone stripe is full or partial: only the sidecar's width tells its lines.
    {"LoneStripeWithoutSidecar", {100 * 64 * 8}, {}, "", "line width"},
    {"NegativeWidth", {100 * 64 * 8}, {}, "{\"ccd_width\": -64}", "line width"},
    {"WidthAsText", {100 * 64 * 8}, {}, "{\"ccd_width\": \"64\"}", "line width"},
    {"WidthBeyondDouble", {100 * 64 * 8}, {}, "{\"ccd_width\": 1e400}", "line width"},
    {"OversizeSidecar", {100 * 64 * 8}, {}, OversizeSidecar(), "line width"},
    {"WidthTwoToThe61", {100 * 64 * 8}, {}, "{\"ccd_width\": 2305843009213693952}", "line width"},
    {"WidthTwoToThe32Plus64", {100 * 64 * 8}, {}, "{\"ccd_width\": 4294967360}", "line width"},
    {"FullLoneStripeHugeWidth", {256 * 2000 * 8}, {}, "{\"ccd_width\": 4294967296000}", "line width"},
    // A stripe missing from the middle would close up the image without a word.
    {"GapInTheNumbers", {256 * 2000 * 8, 256 * 2000 * 8, 100 * 2000 * 8},
     {"stripe_0000.bin", "stripe_0001.bin", "stripe_0003.bin"}, "", "stripe_0003.bin"},
    // Unpadded numbers sort 10 before 9.
    {"UnpaddedNumbers", {256 * 16 * 8, 256 * 16 * 8, 16 * 8}, {"stripe_8.bin", "stripe_9.bin", "stripe_10.bin"}, "",
     "stripe_10.bin"},
    {"NameWithoutNumber", {256 * 16 * 8, 16 * 8}, {"stripe_0.bin", "stripe_a.bin"}, "", "stripe_a.bin"},
};

class KeptStripesTest : public CrashRecoveryTest, public ::testing::WithParamInterface<KeptStripesCase> {};

// Stripes whose image cannot be established exactly stay as they are, with the reason in the log, and the next
// folder is still recovered; nothing divides by zero on the way.
TEST_P(KeptStripesTest, StripesStayWithTheReasonAndTheNextFolderIsRecovered) {
  const KeptStripesCase& c = GetParam();
  const std::string name = "2026-03-14-100002";
  const std::string scan = ScanFolder(name);
  fs::create_directories(PathFromUtf8(scan) / ".stripes");
  for (size_t s = 0; s < c.lengths.size(); ++s) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(c.lengths[s]), 7);
    const std::string file = c.files.empty() ? "stripe_" + std::to_string(s) + ".bin" : c.files[s];
    WriteFileBytes(In(scan, ".stripes/" + file), bytes.data(), bytes.size());
  }
  if (!c.sidecar.empty()) WriteFileBytes(In(scan, "fullroll-" + name + ".json"), c.sidecar.data(), c.sidecar.size());
  const std::string good = ScanFolder("2026-03-14-100001");
  const std::vector<uint8_t> stripes = WriteStripes(good, 24, {256, 3});
  PakonScan::RecoverUnfinishedScans();

  const std::string start = "[RECOVERY] Error recovering stripes in " + scan + ": stripes kept, ";
  ASSERT_EQ(console.CountStartingWith(start), 1u) << console.All();
  for (const std::string& line : console.Lines()) {
    if (line.rfind(start, 0) == 0) {
      EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(PathFromUtf8(scan) / ".stripes"), fs::directory_iterator()),
            static_cast<ptrdiff_t>(c.lengths.size()));
  EXPECT_FALSE(Exists(In(scan, "fullroll-" + name + ".tif")));
  EXPECT_FALSE(Exists(In(scan, "fullroll-rgbi-" + name + ".tif")));
  EXPECT_TRUE(ReadFullRoll(In(good, "fullroll-rgbi-2026-03-14-100001.tif")).pixels == stripes);
}

INSTANTIATE_TEST_SUITE_P(Stripes, KeptStripesTest, ::testing::ValuesIn(kKeptStripesCases),
                         [](const ::testing::TestParamInfo<KeptStripesCase>& info) { return info.param.name; });

TEST_F(CrashRecoveryTest, EmptyStripeFoldersAreRemovedAndNothingIsWritten) {
  const std::string none = ScanFolder("2026-03-14-091502");
  fs::create_directories(PathFromUtf8(none) / ".stripes" / "stripe_dir.bin");  // not a file
  WriteFileBytes(In(none, ".stripes/other.bin"), "abc", 3);
  const std::string empty = ScanFolder("2026-03-14-091501");
  fs::create_directories(PathFromUtf8(empty) / ".stripes");
  WriteFileBytes(In(empty, ".stripes/stripe_0.bin"), "", 0);
  PakonScan::RecoverUnfinishedScans();
  EXPECT_FALSE(Exists(In(none, ".stripes")));
  EXPECT_FALSE(Exists(In(empty, ".stripes")));
  EXPECT_EQ(std::distance(fs::directory_iterator(PathFromUtf8(none)), fs::directory_iterator()), 0);
  EXPECT_TRUE(host.Messages().empty());
}

// The program ended while it saved frames: a partial frame file is removed (it never holds a whole one), the log
// and the status text say so; a save that finished is not reported.
TEST_F(CrashRecoveryTest, AFrameSaveThatDidNotFinishIsReported) {
  const std::string cut = ScanFolder("2026-03-14-091502");
  fs::create_directories(PathFromUtf8(cut) / "negative");
  fs::create_directories(PathFromUtf8(cut) / "positive_TIFF");
  WriteFileBytes(In(cut, "negative/untouched_01.tif"), "II*", 3);
  WriteFileBytes(In(cut, "negative/untouched_02.tif"), "II*", 3);
  WriteFileBytes(In(cut, "positive_TIFF/positive_01.tif"), "II*", 3);
  WriteFileBytes(In(cut, "positive_TIFF/positive_02.tif.partial"), "II", 2);
  const std::string sidecar = "{\"timestamp\": \"2026-03-14-091502\", \"scan_lines\": 300}";
  WriteFileBytes(In(cut, "fullroll-2026-03-14-091502.json"), sidecar.data(), sidecar.size());
  WriteReadableFullRoll(In(cut, "fullroll-2026-03-14-091502.tif"));
  // Between two frames: every file whole, but no roll description yet.
  const std::string between = ScanFolder("2026-03-14-091501");
  fs::create_directories(PathFromUtf8(between) / "negative");
  WriteFileBytes(In(between, "negative/untouched_01.tif"), "II*", 3);
  WriteReadableFullRoll(In(between, "fullroll-2026-03-14-091501.tif"));
  // The same, but its full roll is gone: nothing can be saved from it, and it is not named.
  const std::string lost = ScanFolder("2026-03-14-091459");
  fs::create_directories(PathFromUtf8(lost) / "negative");
  WriteFileBytes(In(lost, "negative/untouched_01.tif"), "II*", 3);
  WriteFileBytes(In(lost, "negative/untouched_02.tif.partial"), "II", 2);
  const std::string done = ScanFolder("2026-03-14-091500");
  fs::create_directories(PathFromUtf8(done) / "negative");
  WriteFileBytes(In(done, "negative/untouched_01.tif"), "II*", 3);
  const std::string description = "{\"frames\": []}";
  WriteFileBytes(In(done, "fullroll-2026-03-14-091500.json"), description.data(), description.size());

  PakonScan::RecoverUnfinishedScans();
  EXPECT_FALSE(Exists(In(cut, "positive_TIFF/positive_02.tif.partial")));
  EXPECT_TRUE(Exists(In(cut, "positive_TIFF/positive_01.tif")));
  EXPECT_TRUE(console.Contains("[RECOVERY] Frame save did not finish in " + cut +
                               ": 3 frame files whole, 1 unfinished files removed, no roll description"))
      << console.All();
  EXPECT_TRUE(console.Contains("[RECOVERY] Frame save did not finish in " + between +
                               ": 1 frame files whole, 0 unfinished files removed, no roll description"))
      << console.All();
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Frame save did not finish in "), 2u);
  EXPECT_EQ(PakonScan::RecoveryNotice(),
            "Frame save of 2026-03-14-091502 did not finish - press Shift+R to save its frames again");
  EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(), (std::vector<std::string>{cut, between}));
  EXPECT_TRUE(console.Contains("[RECOVERY] Nothing can be saved from " + lost +
                               ": it holds no full roll; the roll is no longer named as unsaved"))
      << console.All();
  EXPECT_FALSE(Exists(In(lost, "negative/untouched_02.tif.partial")));
  EXPECT_TRUE(Exists(In(lost, "negative/untouched_01.tif")));
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(lost)));
}

// In the roll folder itself, an unfinished file that nothing at the start rebuilds is kept byte for byte and named
// in the log and the status text: the part of a roll that a scanner save fetched before the program's exit is the
// only copy once the vendor's server has let the roll go. A description's partial file, which its writer makes
// whole again, is removed as before.
TEST_F(CrashRecoveryTest, AnUnfinishedFullRollFetchIsKept) {
  const std::string stamp = "2026-03-14-100000";
  const std::string roll = ScanFolder(stamp);
  for (const char* sub : {"negative", "positive_TIFF", "positive_JPEG"}) {
    fs::create_directories(PathFromUtf8(roll) / sub);
  }
  std::vector<uint8_t> fetched(3000000);
  for (size_t i = 0; i < fetched.size(); ++i) fetched[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  const std::string partial = In(roll, "fullroll-" + stamp + ".tif.partial");
  WriteFileBytes(partial, fetched.data(), fetched.size());
  WriteFileBytes(In(roll, "fullroll-" + stamp + ".json.partial"), "{\"fra", 5);

  PakonScan::RecoverUnfinishedScans();
  ASSERT_TRUE(Exists(partial));
  EXPECT_TRUE(ReadFileBytes(partial) == fetched);
  EXPECT_FALSE(Exists(In(roll, "fullroll-" + stamp + ".json.partial")));
  EXPECT_TRUE(console.Contains("[RECOVERY] Kept unfinished " + partial +
                               " (3000000 bytes): the start-up recovery does not rebuild it, and it may hold data no "
                               "other file has"))
      << console.All();
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Frame save did not finish"), 0u);
  EXPECT_EQ(PakonScan::RecoveryNotice(), "Unfinished fullroll-" + stamp + ".tif.partial kept in " + stamp +
                                             " - see the log");
  // Its frames are not offered to Shift+R: no frame save of it began.
  EXPECT_TRUE(PakonScan::UnfinishedFrameSaveFolders().empty());
  // The next start keeps it again.
  console.Clear();
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(ReadFileBytes(partial) == fetched);
}

// A save that runs while the recovery looks (Shift+R at once after the start) keeps its partial files.
TEST_F(CrashRecoveryTest, TheFilesOfARunningSaveAreLeftAlone) {
  const std::string scan = ScanFolder("2026-03-14-091502");
  fs::create_directories(PathFromUtf8(scan) / "negative");
  WriteFileBytes(In(scan, "negative/untouched_01.tif.partial"), "II", 2);
  const std::optional<SavePipeline::RunGuard> save = SavePipeline::RunGuard::TryAcquire();
  ASSERT_TRUE(save.has_value());
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(Exists(In(scan, "negative/untouched_01.tif.partial")));
  EXPECT_TRUE(console.Contains("[RECOVERY] Frame save not checked in " + scan + ": a save is running"));
  EXPECT_EQ(PakonScan::RecoveryNotice(), "");
}

TEST_F(CrashRecoveryTest, AMissingOutputDirectoryIsNoError) {
  registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", folder.File("nowhere"));
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(console.Lines().empty());
}

}  // namespace
}  // namespace RecorderTest
