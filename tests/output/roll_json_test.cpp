/*
 * Tests how a run record and a detection result become fullroll-<timestamp>.json in the roll
 * folder, a CRLF-delimited document compared with a golden file and read back by jq. The other
 * cases check that empty notes, an empty source, a negative ISO and orientations are left out when
 * they have no value. They also check that unnamed camera types and film colors fall back to a
 * number or "unknown", that a missing folder throws, and the behaviour of the FilmColorName and
 * JsonEscape helpers.
 */
#include "output/roll_json.h"

#include <gtest/gtest.h>


#include "tests/imaging/tiff_test_support.h"
#include "tests/output/save_test_support.h"

namespace {

using OrientDetect::OrientResult;
using SaveTest::FileText;

Scanmeld::FrameDetection::DetectionResult TwoFrames() {
  Scanmeld::FrameDetection::DetectionResult detection;
  // The last two values of each frame print with two decimals, so 0.876 reads back as 0.88 and
  // 0.333 as 0.33.
  detection.Frames = {FrameDetect::Frame{7, 120, 3150, 0.5, 1.0}, FrameDetect::Frame{9, 3200, 6230, 0.876, 0.333}};
  detection.LeaderEnd = 120;
  detection.TrailerStart = 6230;
  detection.Pitch = 3080;
  detection.CameraType = FrameDetect::CameraType::Standard;
  return detection;
}

class RollJson : public testing::Test {
 protected:
  std::string Write(const Scanmeld::FrameDetection::DetectionResult& detection,
                    const std::vector<OrientResult>* orientations, const std::string& source = "",
                    const std::string& notes = "", const std::string& film = "", int32_t iso = 0,
                    int32_t filmColor = 1, bool emulsionDown = false) {
    SavePipeline::RunRecord run = env_.Run(rollDir_);
    run.notes = notes;
    run.film = film;
    // ISO goes in as text, so the default 0 becomes "0" and -100 becomes "-100", which the writer
    // leaves out.
    run.iso = std::to_string(iso);
    run.filmColor = static_cast<FilmColor>(filmColor);
    run.emulsionDown = emulsionDown;
    SavePipeline::WriteRollJson(run, detection, 6400, 2000, source, orientations);
    // The file name carries the run's fixed timestamp, not the time of writing.
    return FileText(rollDir_ + "fullroll-2026-05-01-195447.json");
  }

  SaveTest::SaveEnvironment env_;
  std::string rollDir_ = env_.Out();
};

TEST_F(RollJson, EveryLineMatchesTheGoldenFile) {
  const std::vector<OrientResult> orientations{OrientResult::Orient90, OrientResult::Orient180};
  const std::string written =
      Write(TwoFrames(), &orientations, "detected", "Roll \"A\"\tx", "Portra", 400, 1, true);
  EXPECT_EQ(written, SaveTest::GoldenFile("roll_full.json"));
  EXPECT_TRUE(env_.Logged("[SAVE] Wrote " + rollDir_ + "fullroll-2026-05-01-195447.json"));
  // jq reads the same document.
  const auto parsed = TiffTest::RunCommand(
      "jq -c '[.tailFirst, .iso, .detection.cameraType, [.frames[].orient], .frames[1].leftConfidence]' " +
      TiffTest::Quote(rollDir_ + "fullroll-2026-05-01-195447.json"));
  EXPECT_EQ(parsed.exitCode, 0);
  // The codes Orient90 and Orient180 print as "rotate-90" and "rotate-180".
  EXPECT_EQ(parsed.output, "[\"detected\",400,\"Standard\",[\"rotate-90\",\"rotate-180\"],0.88]\n");
}

TEST_F(RollJson, NoFramesOpensAndClosesTheArrayOnConsecutiveLines) {
  // An empty detection and no orientations: an empty frames array, cameraType "Unknown", no notes
  // key, no tailFirst, and the default film color 1 named "colorneg".
  const std::string written = Write(Scanmeld::FrameDetection::DetectionResult{}, nullptr);
  EXPECT_NE(written.find("  \"frames\": [\r\n  ]\r\n}\r\n"), std::string::npos);
  EXPECT_NE(written.find("\"cameraType\": \"Unknown\"\r\n  },\r\n"), std::string::npos);
  EXPECT_EQ(written.find("notes"), std::string::npos);
  EXPECT_EQ(written.find("\"tailFirst\""), std::string::npos);
  EXPECT_NE(written.find("\"filmColor\": \"colorneg\""), std::string::npos);
}

TEST_F(RollJson, OrientationOnlyWhileTheSwitchIsOnAndForFramesWithACode) {
  const std::vector<OrientResult> one{OrientResult::Orient270};
  // One orientation for two frames: only the first frame gets an orient entry, and the second
  // frame's line ends at its right confidence.
  std::string written = Write(TwoFrames(), &one);
  EXPECT_NE(written.find("\"rightConfidence\": 1.00, \"orient\": \"rotate-270\"}"), std::string::npos);
  EXPECT_NE(written.find("\"rightConfidence\": 0.33}\r\n"), std::string::npos);
  SavePipeline::s_autoPortraitRotation = false;
  written = Write(TwoFrames(), &one);
  EXPECT_EQ(written.find("orient\""), std::string::npos);
}

TEST_F(RollJson, NegativeIsoAndUndefinedCameraType) {
  Scanmeld::FrameDetection::DetectionResult detection = TwoFrames();
  // 9 has no camera name, so it is written as the text "9"; film color 3 is not one of 1, 2, 4 or
  // 8 and is named "unknown".
  detection.CameraType = static_cast<FrameDetect::CameraType>(9);
  const std::string written = Write(detection, nullptr, "", "", "", -100, 3);
  EXPECT_EQ(written.find("\"iso\""), std::string::npos);
  EXPECT_NE(written.find("\"cameraType\": \"9\""), std::string::npos);
  EXPECT_NE(written.find("\"filmColor\": \"unknown\""), std::string::npos);
}

TEST_F(RollJson, MissingFolderIsAnError) {
  // The folder is never created, so writing must throw.
  rollDir_ = env_.Out() + "missing" + RollPaths::kSeparator;
  EXPECT_THROW(Write(TwoFrames(), nullptr), std::runtime_error);
}

TEST(FilmColorName, Names) {
  EXPECT_EQ(SavePipeline::FilmColorName(1), "colorneg");
  EXPECT_EQ(SavePipeline::FilmColorName(2), "reversal");
  EXPECT_EQ(SavePipeline::FilmColorName(4), "bw");
  EXPECT_EQ(SavePipeline::FilmColorName(8), "bwc41");
  EXPECT_EQ(SavePipeline::FilmColorName(3), "unknown");
}

TEST(JsonEscape, EveryControlCharacter) {
  EXPECT_EQ(SavePipeline::JsonEscape("a\"b\\c\td\ne\rf\x01g\x1Fh"), "a\\\"b\\\\c\\td\\ne\\rf\\u0001g\\u001Fh");
}

}  // namespace
