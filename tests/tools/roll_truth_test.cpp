/*
 * Tests ParseRollTruth on a minimal truth document. One test checks the fields it fills; a
 * parameterised test changes or removes one value at a time through a JSON pointer and expects a
 * runtime_error naming that field with its range or kind; a last test runs the roll-profile
 * binary, located by ROLL_PROFILE, on a truth holding an overflowing value and checks its exit
 * status and its standard error text.
 */
#include "tools/synth_roll/roll_truth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/file.h"
#include "tests/support/temp_folder.h"

namespace {

// The smallest truth.json the reader takes, shaped as synth-roll writes it.
nlohmann::json GoodTruth() {
  // Frame 0 is partial, with exposed_left left of its left edge; the single gap lies between the
  // two frames' edges.
  return nlohmann::json::parse(R"({
    "parameters": {"pitch": 0, "frames": 2}, "film_color": 1, "camera_type": "Standard", "width": 4000,
    "height": 500, "nominal_pitch": 1500, "mask_width": 1400, "gap_width": 100, "base_color": [40000, 30000.5, 20000],
    "leader": "clear", "leader_end": 300, "trailer_start": 3300,
    "frames": [{"left": 0, "right": 1200, "exposed_left": -200, "partial": true},
               {"left": 1300, "right": 2700, "exposed_left": 1300, "partial": false}],
    "gaps": [[1200, 1300]]})");
}

TEST(RollTruth, ReadsWhatTheChecksCompare) {
  // The second argument is the file name quoted in error messages.
  const RollTruth truth = ParseRollTruth(GoodTruth().dump(), "truth.json");
  EXPECT_EQ(truth.filmColor, 1);
  ASSERT_EQ(truth.frames.size(), 2u);
  EXPECT_EQ(truth.frames[0].exposedLeft, -200);
  EXPECT_TRUE(truth.frames[0].partial);
  // detection repeats frames, leader end, nominal pitch and camera type in the frame detector's
  // own types.
  ASSERT_EQ(truth.detection.Frames.size(), 2u);
  EXPECT_EQ(truth.detection.Frames[1].Left, 1300);
  EXPECT_EQ(truth.detection.Frames[1].Right, 2700);
  EXPECT_DOUBLE_EQ(truth.baseColor[1], 30000.5);
  // A "clear" leader gives clearLeader true.
  EXPECT_TRUE(truth.clearLeader);
  EXPECT_EQ(truth.detection.LeaderEnd, 300);
  EXPECT_EQ(truth.gaps.at(0), std::make_pair(1200, 1300));
  EXPECT_EQ(truth.detection.Pitch, 1500);
  EXPECT_EQ(truth.detection.CameraType, FrameDetect::CameraType::Standard);
  EXPECT_EQ(truth.gapWidth, 100);
}

struct BadCase {
  const char* name;
  const char* pointer;  // JSON pointer of the value replaced
  const char* value;    // JSON text put there ("" removes the member)
  const char* message;  // what the error says after "Bad truth file truth.json: "
};

class RollTruthRefusal : public testing::TestWithParam<BadCase> {};

// Values whose differences and offsets would overflow an int in the checks, and values of the wrong kind, are
// refused by name before any of them is used.
TEST_P(RollTruthRefusal, NamesTheField) {
  const BadCase& c = GetParam();
  nlohmann::json doc = GoodTruth();
  // Parsed from strings such as "/frames/1/exposed_left"; array indices are pointer tokens too.
  const nlohmann::json::json_pointer at(c.pointer);
  if (std::string(c.value).empty()) {
    // Removal erases the last token from its parent; every removal case names an object member,
    // such as "/trailer_start" of the root.
    doc[at.parent_pointer()].erase(at.back());
  } else {
    // Assigning through the pointer replaces the value in place, whatever its kind was.
    doc[at] = nlohmann::json::parse(c.value);
  }
  try {
    ParseRollTruth(doc.dump(), "truth.json");
    // FAIL returns from the test, so reaching it means the parser accepted the document.
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    // Exact comparison: any change of wording in the parser's messages must be repeated in the
    // cases below.
    EXPECT_EQ(std::string(e.what()), std::string("Bad truth file truth.json: ") + c.message);
  }
}

// The last argument names each instance after its case, e.g.
// Cases/RollTruthRefusal.NamesTheField/GapEndAtIntMax; the messages show positions ranging
// ±268435456, widths from 0, and film_color 0..255.
INSTANTIATE_TEST_SUITE_P(
    Cases, RollTruthRefusal,
    testing::Values(
        BadCase{"GapEndAtIntMax", "/gaps/0/1", "2147483647",
                "gaps[0][1] is out of range -268435456..268435456: 2147483647"},
        BadCase{"ExposedLeftAtIntMin", "/frames/1/exposed_left", "-2147483648",
                "frames[1].exposed_left is out of range -268435456..268435456: -2147483648"},
        BadCase{"LeftBeyond64Bits", "/frames/0/left", "18446744073709551615",
                "frames[0].left is out of range -268435456..268435456: 18446744073709551615"},
        BadCase{"LeaderEndAsFraction", "/leader_end", "300.5", "leader_end is not an integer: 300.5"},
        BadCase{"NegativeMaskWidth", "/mask_width", "-1", "mask_width is out of range 0..268435456: -1"},
        BadCase{"HugePitchParameter", "/parameters/pitch", "1099511627776",
                "parameters.pitch is out of range 0..268435456: 1099511627776"},
        BadCase{"FilmColorTooLarge", "/film_color", "4294967296",
                "film_color is out of range 0..255: 4294967296"},
        BadCase{"PartialAsNumber", "/frames/0/partial", "1", "frames[0].partial is not true or false: 1"},
        BadCase{"GapOfThree", "/gaps/0", "[1, 2, 3]", "gaps[0] does not hold 2 values"},
        BadCase{"BaseColorText", "/base_color/2", "\"blue\"", "base_color[2] is not a number: \"blue\""},
        BadCase{"NoTrailer", "/trailer_start", "", "trailer_start is missing"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// roll-profile reads the truth before the roll, so a bad one is reported at once with its field and exit status 2.
TEST(RollProfileTool, RefusesATruthThatWouldOverflow) {
  const char* tool = std::getenv("ROLL_PROFILE");
  ASSERT_NE(tool, nullptr) << "ROLL_PROFILE must be set";
  // A named folder keeps the path ASCII, so the expected message, which contains the path,
  // compares byte for byte.
  TestSupport::TempFolder folder("roll-profile-truth");
  nlohmann::json doc = GoodTruth();
  doc["frames"][1]["exposed_left"] = 2147483647;
  const std::string text = doc.dump();
  WriteFileBytes(folder.File("truth.json"), text.data(), text.size());
  // missing.tif does not exist, so the expected truth error can only come if the truth is refused
  // before the roll is opened.
  const std::string command = std::string(tool) + " " + folder.File("missing.tif") + " --truth " +
                              folder.File("truth.json") + " 2> " + folder.File("errors.txt");
  const int status = std::system(command.c_str());
  // std::system returns a wait status on POSIX, so WIFEXITED and WEXITSTATUS decode it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // The whole of standard error must be this one line, with the tool's name as prefix and a
  // closing newline.
  EXPECT_EQ(ReadFileText(folder.File("errors.txt")),
            "roll-profile: Bad truth file " + folder.File("truth.json") +
                ": frames[1].exposed_left is out of range -268435456..268435456: 2147483647\n");
}

}  // namespace
