// The fixed-width tiles a roll is cut into when detection gives nothing.
#include "output/tile_fallback.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "imaging/tiff_header.h"
#include "output/scan_record.h"
#include "tests/output/save_test_support.h"

namespace {

using RollPaths::FrameFile;
using SaveTest::Message;

// Each test builds a 6-row FunctionStrip of a chosen width, runs SaveTiles on it, and then checks
// the reads the strip recorded, the log, the posted messages and the saved frames' records. The
// constructor clears the static auto portrait rotation before each test.
class TileFallback : public testing::Test {
 protected:
  TileFallback() { SavePipeline::s_autoPortraitRotation = false; }
  // strip_ is kept after the save so that TilesRead can inspect the reads the strip recorded.
  SaveResult Run(int width, int columnScale = 1) {
    strip_ = std::make_unique<SaveTest::FunctionStrip>(width, kHeight, SaveTest::PatternSample);
    SavePipeline::RunRecord run = env_.Run(rollDir_);
    run.film = "HP5";
    run.iso = "400";
    run.columnScale = columnScale;
    return SavePipeline::SaveTiles(*strip_, run);
  }
  // Parses the record stored in the ImageDescription of the negative frame with that number, such
  // as "03".
  ScanRecord Record(const std::string& number) const {
    return ScanRecord::Parse(
        FrameDetect::ReadTiffHeader(RollPaths::FramePath(rollDir_, FrameFile::Negative, number)).ImageDescription);
  }

  // The (left, width) of each tile in the order the strip was read: a tile is read block after block, and every
  // tile starts at a multiple of the 3000-column tile width.
  std::vector<std::pair<int, int>> TilesRead() const {
    std::vector<std::pair<int, int>> tiles;
    for (const auto& [left, count] : strip_->tiles) {
      // A read that starts where the previous one ended, and not on a tile boundary, continues the
      // same tile. Reads (0,1000),(1000,2000),(3000,1000) merge into (0,3000),(3000,1000).
      if (!tiles.empty() && tiles.back().first + tiles.back().second == left && left % 3000 != 0) {
        tiles.back().second += count;
      } else {
        tiles.emplace_back(left, count);
      }
    }
    return tiles;
  }

  static constexpr int kHeight = 6;
  SaveTest::SaveEnvironment env_;
  // Declared after env_, so env_ is constructed before RollDir is called on it.
  std::string rollDir_ = env_.RollDir();
  std::unique_ptr<SaveTest::FunctionStrip> strip_;
};

// A doubled recording's tiles cover as much film as a normal roll's: twice the columns.
TEST_F(TileFallback, ADoubledRecordingsTilesAreTwiceAsWide) {
  // With columnScale 2 the tile width is 6000, so 15000 columns give ceil(15000 / 6000) = 3 tiles,
  // and the last one is left=12000, width=3000.
  EXPECT_EQ(Run(15000, 2), (SaveResult{true, "Saved 3 tiles to " + rollDir_}));
  EXPECT_TRUE(env_.Logged("[SAVE] Strip 15000x6, saving 3 tiles (6000px each)"));
  EXPECT_TRUE(env_.Logged("[SAVE] === Tile 3/3: left=12000 width=3000 ==="));
  EXPECT_EQ(nlohmann::json::parse(ReadFileText(rollDir_ + SavePipeline::SavedTilesFileName("2026-05-01-195447")))
                .at("tileWidth"),
            6000);
}

TEST_F(TileFallback, SevenThousandColumnsAreThreeTilesInStripOrder) {
  SavePipeline::Log("[SAVE] before the fallback");
  // 7000 columns at 3000 per tile: two full tiles and a 1000-column remainder.
  EXPECT_EQ(Run(7000), (SaveResult{true, "Saved 3 tiles to " + rollDir_}));
  EXPECT_EQ(TilesRead(), (std::vector<std::pair<int, int>>{{0, 3000}, {3000, 3000}, {6000, 1000}}));
  EXPECT_TRUE(env_.Logged("[SAVE] Strip 7000x6, saving 3 tiles (3000px each)"));
  EXPECT_TRUE(env_.Logged("[SAVE] === Tile 3/3: left=6000 width=1000 ==="));
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Orientation:").empty());
  // One message is posted per tile, carrying the zero-based tile index and the total of 3.
  EXPECT_EQ(env_.poster.Messages(), (std::vector<Message>{{0x8003, 0, 3}, {0x8003, 1, 3}, {0x8003, 2, 3}}));
  const ScanRecord third = Record("03");
  // The third tile is recorded as frame 3 of 3, with the ISO "400" from Run stored as the number
  // 400 and an empty type.
  EXPECT_EQ(std::make_tuple(third.frame, third.frameCount, third.film, third.iso, third.type),
            std::make_tuple(3, 3, std::string("HP5"), 400, std::string("")));
  // The save log was emptied when the fallback began.
  const std::string log = SaveTest::FileText(env_.Out() + "save_log.txt");
  EXPECT_EQ(log.find("before the fallback"), std::string::npos);
  EXPECT_NE(log.find("[SAVE] Done! Saved 3 tiles to "), std::string::npos);
  EXPECT_FALSE(SaveTest::FileExists(rollDir_ + "fullroll-2026-05-01-195447.json"));
}

TEST_F(TileFallback, TailFirstSavesFromTheEndWithTheMirrorsOfTheSwitches) {
  SavePipeline::s_tailFirst = true;
  SavePipeline::s_flipVertical = true;
  EXPECT_TRUE(Run(7000).Success);
  // With tail first the tiles are read from the end, so the 1000-column remainder comes first.
  EXPECT_EQ(TilesRead(), (std::vector<std::pair<int, int>>{{6000, 1000}, {3000, 3000}, {0, 3000}}));
  EXPECT_TRUE(env_.Logged(
      "[SAVE] Orientation: tailFirst=True emulsionDown=False \xE2\x86\x92 flipV=False flipH=True reverseFrames=True"));
  EXPECT_EQ(env_.poster.Messages(), (std::vector<Message>{{0x8003, 0, 3}, {0x8003, 1, 3}, {0x8003, 2, 3}}));
  EXPECT_TRUE(Record("01").tailFirst);
}

TEST_F(TileFallback, OneTileForExactlyThreeThousandColumns) {
  // Exactly 3000 columns fill one tile and leave no empty second tile.
  EXPECT_EQ(Run(3000).Message, "Saved 1 tiles to " + rollDir_);
}

TEST_F(TileFallback, AnEmptyStripSavesNothing) {
  // A zero-width strip yields no tiles, and the result is a failure.
  EXPECT_EQ(Run(0), (SaveResult{false, "No tiles saved - check log"}));
  EXPECT_TRUE(env_.Logged("[SAVE] No tiles saved"));
}

TEST_F(TileFallback, CancelBeforeTheFirstTile) {
  SavePipeline::s_cancelRequested = 1;
  // The cancel flag is already set, so the save stops before it reads any tile and reports 0 of
  // the 3 planned.
  EXPECT_EQ(Run(7000), (SaveResult{false, "Cancelled \xE2\x80\x94 saved 0/3 tiles"}));
  EXPECT_TRUE(strip_->tiles.empty());
  EXPECT_TRUE(env_.Logged("[SAVE] Cancelled after 0 tiles"));
}

TEST_F(TileFallback, ATileThatFailsIsSkipped) {
  // Column 3500 lies inside the second tile (3000 to 5999), so only that tile's read throws.
  strip_ = std::make_unique<SaveTest::FunctionStrip>(7000, kHeight, [](int x, int y, int c) -> uint16_t {
    if (x == 3500) throw std::runtime_error("read error");
    return SaveTest::PatternSample(x, y, c);
  });
  // Passes env_.Run directly, with no film or ISO set; the save still finishes with the two good
  // tiles.
  EXPECT_EQ(SavePipeline::SaveTiles(*strip_, env_.Run(rollDir_)).Message,
            "Saved 2 tiles to " + rollDir_);
  EXPECT_TRUE(env_.Logged("[SAVE] Tile 2 failed: read error"));
  // Three messages are posted, one per tile, even though one tile failed.
  EXPECT_EQ(env_.poster.Messages().size(), 3u);
}

}  // namespace
