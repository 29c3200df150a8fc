// Rolls whose frames are noted as not saved: the note in the roll folder makes every start's check name the roll,
// and the notice names the roll that Shift+R saves.
#include "output/frames_not_saved.h"

#include <gtest/gtest.h>

#include "app/crash_recovery.h"
#include "app/frame_save_notice.h"
#include "output/reprocess.h"
#include "tests/app/recorder_test_support.h"

namespace RecorderTest {
namespace {

namespace fs = std::filesystem;

class FramesNotSavedTest : public RecorderTestBase {
 protected:
  // A scan folder as a finished scan leaves it before its frame save: the full roll and the scan's sidecar.
  std::string ScannedRoll(const std::string& stamp) const {
    const fs::path roll = PathFromUtf8(output) / PathFromUtf8(stamp);
    fs::create_directories(roll);
    const std::string fullroll = PathToUtf8(roll / PathFromUtf8("fullroll-" + stamp + ".tif"));
    WriteReadableFullRoll(fullroll);
    const std::string sidecar = "{\"timestamp\": \"" + stamp + "\", \"scan_lines\": 300}";
    WriteFileBytes(PathToUtf8(roll / PathFromUtf8("fullroll-" + stamp + ".json")), sidecar.data(), sidecar.size());
    return fullroll;
  }
  std::string Folder(const std::string& stamp) const { return PathToUtf8(PathFromUtf8(output) / PathFromUtf8(stamp)); }
};

// Without the note such a folder looks like a scan made with per-frame files switched off: nothing to report.
TEST_F(FramesNotSavedTest, TheNextStartNamesARollWhoseFrameSaveWaited) {
  ScannedRoll("2026-03-14-091500");
  ScannedRoll("2026-03-14-091502");
  WriteFileBytes(PathToUtf8(PathFromUtf8(Folder("2026-03-14-091500")) / SavePipeline::kFramesNotSavedName), "x", 1);

  // Named at every start until a save of its frames finishes.
  for (int start = 0; start < 2; ++start) {
    console.Clear();
    PakonScan::RecoverUnfinishedScans();
    EXPECT_TRUE(console.Contains("[RECOVERY] Frame save did not finish in " + Folder("2026-03-14-091500") +
                                 ": 0 frame files whole, 0 unfinished files removed, no roll description, its frames "
                                 "noted as not saved"))
        << console.All();
    EXPECT_EQ(console.CountStartingWith("[RECOVERY] Frame save did not finish in "), 1u) << console.All();
    EXPECT_EQ(PakonScan::RecoveryNotice(),
              "Frame save of 2026-03-14-091500 did not finish - press Shift+R to save its frames again");
    EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(), std::vector<std::string>{Folder("2026-03-14-091500")});
  }
}

// The recovery goes through the five newest folders; a noted roll older than those is named all the same, after them.
TEST_F(FramesNotSavedTest, ANotedRollOlderThanTheFoldersTheRecoveryLooksThroughIsNamed) {
  ScannedRoll("2026-03-14-091400");
  for (int i = 0; i < 6; ++i) ScannedRoll("2026-03-14-09150" + std::to_string(i));
  for (const char* stamp : {"2026-03-14-091400", "2026-03-14-091505"}) {
    WriteFileBytes(PathToUtf8(PathFromUtf8(Folder(stamp)) / SavePipeline::kFramesNotSavedName), "x", 1);
  }
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(console.Contains("[RECOVERY] Frames of " + Folder("2026-03-14-091400") + " noted as not saved"))
      << console.All();
  EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(),
            (std::vector<std::string>{Folder("2026-03-14-091505"), Folder("2026-03-14-091400")}));
}

TEST_F(FramesNotSavedTest, TheNoteIsWrittenBesideTheFullRollAndRemovedAgain) {
  const std::string fullroll = ScannedRoll("2026-03-14-091502");
  const fs::path folder = PathFromUtf8(Folder("2026-03-14-091502"));
  EXPECT_FALSE(SavePipeline::FramesNotSaved(folder));
  ASSERT_TRUE(SavePipeline::MarkFramesNotSaved(PathToUtf8(PathFromUtf8(fullroll).parent_path())));
  EXPECT_TRUE(SavePipeline::FramesNotSaved(folder));
  EXPECT_NE(ReadFileText(PathToUtf8(folder / SavePipeline::kFramesNotSavedName)).find("Shift+R"), std::string::npos);
  // The roll folder as a run reports it, with its separator at the end.
  SavePipeline::ClearFramesNotSaved(PathToUtf8(folder) + "/");
  EXPECT_FALSE(SavePipeline::FramesNotSaved(folder));
  SavePipeline::ClearFramesNotSaved(PathToUtf8(folder));  // nothing left to remove is no error
  EXPECT_TRUE(console.Lines().empty()) << console.All();
}

TEST_F(FramesNotSavedTest, AFolderThatCannotTakeTheNoteIsLogged) {
  EXPECT_FALSE(SavePipeline::MarkFramesNotSaved(PathToUtf8(PathFromUtf8(output) / "gone")));
  EXPECT_EQ(console.CountStartingWith("[SAVE] Cannot note the unsaved frames: "), 1u) << console.All();
}

// A noted roll from which nothing can be saved any more (its full roll deleted, or not a TIFF) is named at no start:
// the first start retires its note, saying why, and names the rolls that can be saved.
TEST_F(FramesNotSavedTest, ANotedRollWithNothingToSaveFromIsRetiredAtTheStart) {
  struct Case {
    const char* name;
    bool deleted;  // else replaced by bytes that are no TIFF
    const char* why;
  };
  for (const Case& c : {Case{"deleted", true, "it holds no full roll"},
                        Case{"unreadable", false, "its full roll "}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(PathFromUtf8(output));
    const std::string lost = ScannedRoll("2026-03-14-091500");
    ScannedRoll("2026-03-14-091501");
    const std::string noted = ScannedRoll("2026-03-14-091459");
    for (const char* stamp : {"2026-03-14-091500", "2026-03-14-091459"}) {
      WriteFileBytes(PathToUtf8(PathFromUtf8(Folder(stamp)) / SavePipeline::kFramesNotSavedName), "x", 1);
    }
    if (c.deleted) {
      fs::remove(PathFromUtf8(lost));
    } else {
      WriteFileBytes(lost, "not a TIFF file at all", 22);
    }
    console.Clear();
    PakonScan::RecoverUnfinishedScans();
    EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(), std::vector<std::string>{Folder("2026-03-14-091459")});
    EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(Folder("2026-03-14-091500"))));
    EXPECT_EQ(console.CountStartingWith("[RECOVERY] Nothing can be saved from " + Folder("2026-03-14-091500") + ": " +
                                        c.why),
              1u)
        << console.All();
    EXPECT_EQ(PakonScan::RecoveryNotice(),
              "Frame save of 2026-03-14-091459 did not finish - press Shift+R to save its frames again");
    // The full roll and the other roll's note are the operator's and the next start's.
    EXPECT_EQ(fs::exists(PathFromUtf8(lost)), !c.deleted);
    EXPECT_TRUE(SavePipeline::FramesNotSaved(PathFromUtf8(noted).parent_path()));

    console.Clear();
    PakonScan::RecoverUnfinishedScans();
    EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(), std::vector<std::string>{Folder("2026-03-14-091459")});
    EXPECT_EQ(console.CountStartingWith("[RECOVERY] Nothing can be saved from "), 0u) << console.All();
  }
}

// Shift+R takes the roll the notice names, even with a later roll in the output folder, then the next one.
TEST_F(FramesNotSavedTest, TheNoticeNamesTheRollShiftRSaves) {
  const std::string older = ScannedRoll("2026-03-14-091500");
  const std::string named = ScannedRoll("2026-03-14-091501");
  const std::string later = ScannedRoll("2026-03-14-091502");
  ASSERT_EQ(SavePipeline::FindLatestFullroll(output + "/"), later);
  PakonScan::FrameSaveNotice notice;
  EXPECT_FALSE(notice.NextPress().has_value());
  EXPECT_EQ(notice.StatusText(), "");
  EXPECT_EQ(notice.FilmMessage(), "");

  notice.Set({Folder("2026-03-14-091501"), Folder("2026-03-14-091500")});
  EXPECT_EQ(notice.NextPress()->fullroll, named);
  EXPECT_EQ(notice.StatusText(),
            "Frame save of 2026-03-14-091501 did not finish - press Shift+R to save its frames again (1 more after "
            "it)");
  EXPECT_EQ(notice.FilmMessage(), "Shift+R: 2026-03-14-091501");

  EXPECT_FALSE(notice.Remove(Folder("2026-03-14-091502"))) << "a roll not listed";
  EXPECT_TRUE(notice.Remove(Folder("2026-03-14-091501") + "/")) << "as a run names its roll folder";
  EXPECT_EQ(notice.NextPress()->fullroll, older);
  EXPECT_EQ(notice.StatusText(),
            "Frame save of 2026-03-14-091500 did not finish - press Shift+R to save its frames again");
  EXPECT_TRUE(notice.Remove(Folder("2026-03-14-091500")));
  EXPECT_FALSE(notice.NextPress().has_value());
  EXPECT_EQ(notice.Count(), 0u);
}

// A named roll whose full roll went while the program ran: the press says why and saves nothing, neither the next
// named roll nor the newest; the roll leaves the notice and its note goes. The next press saves the next roll.
TEST_F(FramesNotSavedTest, APressOnANamedRollThatLostItsFullRollSavesNothing) {
  const std::string older = ScannedRoll("2026-03-14-091500");
  ScannedRoll("2026-03-14-091501");
  ScannedRoll("2026-03-14-091502");
  WriteFileBytes(PathToUtf8(PathFromUtf8(Folder("2026-03-14-091501")) / SavePipeline::kFramesNotSavedName), "x", 1);
  fs::remove(PathFromUtf8(Folder("2026-03-14-091501")) / "fullroll-2026-03-14-091501.tif");
  PakonScan::FrameSaveNotice notice;
  notice.Set({Folder("2026-03-14-091501"), Folder("2026-03-14-091500")});
  const std::optional<PakonScan::FrameSaveNotice::Press> press = notice.NextPress();
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->rollFolder, Folder("2026-03-14-091501"));
  EXPECT_EQ(press->fullroll, std::nullopt);
  EXPECT_EQ(notice.Count(), 1u);
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(Folder("2026-03-14-091501"))));
  EXPECT_EQ(console.CountStartingWith("[REPROCESS] Nothing can be saved from " + Folder("2026-03-14-091501") +
                                      ": it holds no full roll any more; the roll is no longer named as unsaved"),
            1u)
      << console.All();
  EXPECT_EQ(notice.NextPress()->fullroll, older);
}

}  // namespace
}  // namespace RecorderTest
