// The control layer: the save log's line form, the window messages, and the one-run rule.
#include "output/save_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/path_text.h"

#include "tests/output/save_test_support.h"

namespace {

using SaveTest::Message;

// Each file line carries the fixed clock's millisecond stamp, the same for both lines, and ends in
// CRLF, while the console gets the bare text; UTF-8 passes through unchanged.
TEST(SaveLog, LinesGoToStandardOutputAndAreAppendedWithTheirMillisecond) {
  SaveTest::SaveEnvironment env;
  SavePipeline::Log("[SAVE] first");
  SavePipeline::Log("[SAVE] second, same millisecond \xE2\x86\x92 kept");
  EXPECT_EQ(SaveTest::FileText(env.Out() + "save_log.txt"),
            "19DE51BA3D3 [SAVE] first\r\n19DE51BA3D3 [SAVE] second, same millisecond \xE2\x86\x92 kept\r\n");
  EXPECT_EQ(env.console.Lines(),
            (std::vector<std::string>{"[SAVE] first", "[SAVE] second, same millisecond \xE2\x86\x92 kept"}));
  // ResetSaveLog empties the log in the given folder rather than deleting it.
  SavePipeline::ResetSaveLog(env.Out());
  EXPECT_EQ(SaveTest::FileText(env.Out() + "save_log.txt"), "");
}

TEST(SaveLog, ARunKeepsItsLinesInTheFolderItStartedWith) {
  SaveTest::SaveEnvironment env;
  const std::string started = env.Out();
  const std::string changed = env.folder.File("changed") + RollPaths::kSeparator;
  std::filesystem::create_directories(PathFromUtf8(changed));
  {
    // While RunSaveLog lives, Log keeps writing to the folder it was given even though the setting
    // changes; after it ends, Log follows the setting again.
    const SavePipeline::RunSaveLog run(started);
    env.settings.outputDirectory = changed;
    SavePipeline::Log("[SAVE] during the run");
  }
  SavePipeline::Log("[SAVE] after the run");
  EXPECT_EQ(SaveTest::FileText(started + "save_log.txt"), "19DE51BA3D3 [SAVE] during the run\r\n");
  EXPECT_EQ(SaveTest::FileText(changed + "save_log.txt"), "19DE51BA3D3 [SAVE] after the run\r\n");
}

// Neither a missing folder nor an unreadable setting stops the console line: both lines still
// reach the console and no folder gets created.
TEST(SaveLog, AnUnreadableSettingOrMissingFolderOnlyCostsTheFileLine) {
  SaveTest::SaveEnvironment env;
  env.settings.outputDirectory = env.Out() + "missing" + RollPaths::kSeparator;
  SavePipeline::Log("[SAVE] into a missing folder");
  env.settings.outputDirectory.clear();  // reading the setting now throws
  SavePipeline::Log("[SAVE] without a setting");
  SavePipeline::ResetSaveLog(env.Out() + "missing" + RollPaths::kSeparator);
  // An empty directory must return without throwing and without creating anything.
  SavePipeline::CreateOutputDirectory("");
  EXPECT_EQ(env.console.Lines().size(), 2u);
  EXPECT_FALSE(SaveTest::FileExists(env.folder.File("missing")));
}

TEST(SaveMessages, PostedToTheNotifyWindowWithTheirValues) {
  SaveTest::SaveEnvironment env;
  SavePipeline::PostDetectionState(0, 0);
  SavePipeline::PostDetectionState(1, 36);
  SavePipeline::PostProgress(0, 36);
  SavePipeline::SetStatus(true, "Saved 36 frames to x");
  // Each message is its id and two values: 0x8005 for detection state, 0x8003 for progress, and
  // 0x8004 for status with the success flag and run tag 0 outside any run.
  EXPECT_EQ(env.poster.Messages(), (std::vector<Message>{{0x8005, 0, 0}, {0x8005, 1, 36}, {0x8003, 0, 36},
                                                        {0x8004, 1, 0}}));
  EXPECT_EQ(SavePipeline::StatusText(), "Saved 36 frames to x");
}

TEST(SaveMessages, WithoutANotifyWindowTheStatusIsKeptAndNothingPosted) {
  SaveTest::SaveEnvironment env;
  // With no window nothing is posted, yet the status text is still stored.
  SavePipeline::SetNotifyWindow(nullptr);
  SavePipeline::PostProgress(1, 2);
  SavePipeline::SetStatus(false, "No frames saved - check log");
  EXPECT_TRUE(env.poster.Messages().empty());
  EXPECT_EQ(SavePipeline::StatusText(), "No frames saved - check log");
}

// The window knows a run by the tag its end carries: the tag of the thread that reports the end, nested tags
// restored, another thread's never borrowed.
TEST(SaveMessages, TheEndOfARunCarriesItsThreadsTag) {
  SaveTest::SaveEnvironment env;
  SavePipeline::SetStatus(true, "untagged");
  {
    const SavePipeline::RunTag outer(6);
    {
      const SavePipeline::RunTag inner(9);
      // The other thread reports tag 0 while this thread's tag 9 is active, so tags never cross
      // threads.
      std::thread([] { SavePipeline::SetStatus(false, "another thread"); }).join();
      SavePipeline::SetStatus(true, "inner");
    }
    // After the inner tag ends, the outer tag 6 is current again; the expected order is untagged
    // 0, the other thread 0, then 9 and 6.
    SavePipeline::SetStatus(true, "outer");
  }
  // Both scopes have ended, so no tag is current.
  EXPECT_EQ(SavePipeline::RunTag::Current(), 0);
  EXPECT_EQ(env.poster.Only(SavePipeline::WM_SAVE_DONE),
            (std::vector<Message>{{0x8004, 1, 0}, {0x8004, 0, 0}, {0x8004, 1, 9}, {0x8004, 1, 6}}));
}

TEST(SaveRun, OnlyOneRunHoldsTheSlotAndItPassesBetweenThreads) {
  std::optional<SavePipeline::RunGuard> first = SavePipeline::RunGuard::TryAcquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(SavePipeline::RunGuard::TryAcquire());
  // Taken on one thread, released when the worker that received it ends.
  std::promise<void> finish;
  // The guard moves into the lambda, so the slot is held until the worker's lambda is destroyed
  // when its thread finishes.
  std::thread worker([run = std::move(*first), finished = finish.get_future()] { finished.wait(); });
  // Resetting the moved-from optional must leave the slot held, as the next check shows.
  first.reset();
  EXPECT_FALSE(SavePipeline::RunGuard::TryAcquire()) << "a moved-from guard must not release the slot";
  finish.set_value();
  worker.join();
  // After join the slot is free again; the guard taken here is a temporary released at the end of
  // the statement.
  EXPECT_TRUE(SavePipeline::RunGuard::TryAcquire());
}

// The roll timestamp is the fixed clock in UTC, formatted as year-month-day-hhmmss.
TEST(SaveRun, RollTimestampFromTheUtcClock) {
  SaveTest::SaveEnvironment env;
  EXPECT_EQ(SavePipeline::RollTimestamp(), "2026-05-01-195447");
}

}  // namespace
