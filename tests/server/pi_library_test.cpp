// The binding of the vendor's imaging library against the in-process stand-in: resolving (all, some, none, not
// loaded), the wrappers' argument lists and log lines, PIBegin's parameter block, calls by name, the status JSON
// and the memory view.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "server/pi_library.h"
#include "server/vendor_modules.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/fake_pi_library.h"

namespace {

using StandinPi::Variant;

std::vector<std::string> PiLines(const TestSupport::ConsoleCapture& console) { return console.StartingWith("[PI]"); }

// With the full library every export is found, so Resolve prints one module line, one line per
// export and a summary line. Indices 1 and 19 are the first and last exports, which checks the
// table order at both ends.
TEST(PiLibraryResolve, BindsAllNineteenInTableOrderOnce) {
  FakePiLibrary library;
  TestSupport::ConsoleCapture console;
  EXPECT_TRUE(PiLibrary::Resolve());
  const std::vector<std::string> lines = PiLines(console);
  // 21 = 1 module line + 19 export lines + 1 summary line.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.front(), "[PI] PakonIMAu.dll at 0x10000000");
  EXPECT_EQ(lines[1].substr(0, 19), "[PI]   PIBegin = 0x");
  EXPECT_EQ(lines[19].substr(0, 29), "[PI]   PIScaleAndRotatePlanar");
  EXPECT_EQ(lines.back(), "[PI] Resolved 19/19 exports");
  // The second Resolve prints nothing and the loaded-module lookup count stays at 1, so a
  // successful binding is kept and never redone.
  console.Clear();
  EXPECT_TRUE(PiLibrary::Resolve());
  EXPECT_TRUE(console.Lines().empty());
  EXPECT_EQ(library.FindLoadedCalls(), 1);
}

// With no export found, Resolve still prints all 21 lines but answers false. The second call looks
// the module up again (count 2), so a failed binding is not cached.
TEST(PiLibraryResolve, NoExportLeavesTheBindingOpenForAnotherTry) {
  FakePiLibrary library(Variant::None);
  TestSupport::ConsoleCapture console;
  EXPECT_FALSE(PiLibrary::Resolve());
  const std::vector<std::string> lines = PiLines(console);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[1], "[PI]   PIBegin = NOT FOUND");
  // Index 14 is the fourteenth table entry, since index 0 is the module line.
  EXPECT_EQ(lines[14], "[PI]   PIColorCorrectColNegPlanarScan = NOT FOUND");
  EXPECT_EQ(lines.back(), "[PI] Resolved 0/19 exports");
  EXPECT_FALSE(PiLibrary::Resolve());
  EXPECT_EQ(library.FindLoadedCalls(), 2);
}

// The second constructor argument false makes the module count as not loaded, so Resolve prints
// one line and stops. Every wrapper then answers -999 without logging and without reaching the
// library, as the empty console and journal show.
TEST(PiLibraryResolve, NotLoadedEveryWrapperAnswersMinus999Silently) {
  FakePiLibrary library(Variant::Full, false);
  TestSupport::ConsoleCapture console;
  EXPECT_FALSE(PiLibrary::Resolve());
  EXPECT_EQ(console.Lines(),
            std::vector<std::string>{"[PI] PakonIMAu.dll not loaded \xE2\x80\x94 call ComBridge.Initialize first"});
  console.Clear();
  // One column, one row and three planes match the arguments 1, 1, 3, so the buffer would be large
  // enough if the call went through.
  uint16_t samples[3] = {};
  EXPECT_EQ(PiLibrary::PIBegin(std::string("C:\\x"), 1, 2, 1), -999);
  EXPECT_EQ(PiLibrary::PIEnd(), -999);
  EXPECT_EQ(PiLibrary::PIColorCorrectColNegPlanarScan(samples, 1, 1, nullptr, 3), -999);
  EXPECT_EQ(PiLibrary::PIAnselStartNewRoll(1, 2), -999);
  EXPECT_EQ(PiLibrary::PIAnselAddScene(1, 2), -999);
  EXPECT_EQ(PiLibrary::PIAnselEndRoll(1), -999);
  EXPECT_EQ(PiLibrary::PIAnselAnalyzeRoll(1), -999);
  EXPECT_EQ(PiLibrary::PIAnselColorSceneBalancePlanar(1, 2, samples), -999);
  EXPECT_TRUE(console.Lines().empty());
  EXPECT_TRUE(StandinPi::Journal().empty());
}

// The partial variant binds 5 of 19 exports, and Resolve answers true even though some are
// missing. Unbound wrappers answer -999 while bound ones reach the library. StatusJson writes null
// for a missing export and a string for a bound one.
TEST(PiLibraryResolve, PartialBindingShowsNullForTheMissing) {
  FakePiLibrary library(Variant::Partial);
  TestSupport::ConsoleCapture console;
  EXPECT_TRUE(PiLibrary::Resolve());
  EXPECT_EQ(PiLines(console).back(), "[PI] Resolved 5/19 exports");
  EXPECT_EQ(PiLibrary::PIAnselAddScene(1, 2), -999);
  EXPECT_EQ(PiLibrary::PIAnselStartNewRoll(1, 2), 0);
  const nlohmann::json status = nlohmann::json::parse(PiLibrary::StatusJson());
  EXPECT_TRUE(status["exports"]["PIAnselAddScene"].is_null());
  EXPECT_TRUE(status["exports"]["PIAnselStartNewRoll"].is_string());
  EXPECT_EQ(StandinPi::Journal(), std::vector<std::string>{"PIAnselStartNewRoll(1,2)"});
}

// The expected text is built from kExports in table order with every export null and the module as
// eight zero hex digits. An exact string comparison checks member order and compact spacing, which
// a parsed comparison would not.
TEST(PiLibraryStatus, BeforeAnyResolve) {
  FakePiLibrary library;
  std::string expected = "{\"resolved\":false,\"beginCalled\":false,\"module\":\"0x00000000\",\"exports\":{";
  for (size_t i = 0; i < PiLibrary::kExports.size(); ++i) {
    expected += std::string(i ? "," : "") + "\"" + PiLibrary::kExports[i] + "\":null";
  }
  EXPECT_EQ(PiLibrary::StatusJson(), expected + "}}");
}

TEST(PiLibraryStatus, AfterResolveAndBegin) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  PiLibrary::PIBegin(std::nullopt, 1, 2, 1);
  const nlohmann::json status = nlohmann::json::parse(PiLibrary::StatusJson());
  EXPECT_TRUE(status["resolved"].get<bool>());
  EXPECT_TRUE(status["beginCalled"].get<bool>());
  EXPECT_EQ(status["module"], "0x10000000");
  ASSERT_EQ(status["exports"].size(), 19u);
  // By default nlohmann::json keeps object keys sorted, so the first parsed key is alphabetical.
  // The find comparisons on the raw text below check the table order instead.
  EXPECT_EQ(status["exports"].begin().key(), "PIAnselAddScene");  // nlohmann sorts; the order is checked above
  const std::string text = PiLibrary::StatusJson();
  EXPECT_LT(text.find("\"PIBegin\""), text.find("\"PIEnd\""));
  EXPECT_LT(text.find("\"PIRotatePlanar\""), text.find("\"PIScaleAndRotatePlanar\""));
}

// The parameter block is journaled as 256 hex characters, two per byte, so byte offset 0x60 starts
// at character 0xC0. "0100" is the 16-bit value 1 written low byte first. The twelve arguments are
// the path, two zeros, the block and eight zeros.
TEST(PiLibraryBegin, ParameterBlockAndTwelveArguments) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  TestSupport::ConsoleCapture console;
  EXPECT_EQ(PiLibrary::PIBegin(std::string("C:\\Program Files\\Pakon\\F-X35 COM SERVER"), 1, 2, 1), 0);
  EXPECT_TRUE(PiLibrary::BeginCalled());
  std::string block(256, '0');
  block.replace(0x60 * 2, 4, "0100");
  block.replace(0x68 * 2, 4, "0200");
  block.replace(0x70 * 2, 4, "0100");
  EXPECT_EQ(StandinPi::Journal(),
            std::vector<std::string>{"PIBegin(path=\"C:\\Program Files\\Pakon\\F-X35 COM SERVER\",0,0,params=" + block +
                                     ",0,0,0,0,0,0,0,0)"});
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "[PI] PIBegin(\"C:\\Program Files\\Pakon\\F-X35 COM SERVER\", filmColor=1, "
                                 "resolution=2, filmFormat=1)",
                                 "[PI]   struct[0x60]=1 struct[0x68]=2 struct[0x70]=1",
                                 "[PI] PIBegin returned 0 (0x00000000)",
                             }));
}

// Only the low 16 bits of each value reach the block. 0x12345 keeps 0x2345 and is shown as bytes
// 45 23. -1 becomes FFFF, and 8 becomes 08 00. The two bytes after each value stay 00, so nothing
// spills past 16 bits. An absent path is journaled as "(null)".
TEST(PiLibraryBegin, ValuesKeepTheirLow16BitsAndAnAbsentPathIsNull) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  PiLibrary::PIBegin(std::nullopt, 0x12345, -1, 8);
  const std::string line = StandinPi::Journal().at(0);
  EXPECT_EQ(line.rfind("PIBegin(path=\"(null)\",", 0), 0u) << line;
  // The block is the 256 characters that follow "params=" in the journal line.
  const std::string params = line.substr(line.find("params=") + 7, 256);
  EXPECT_EQ(params.substr(0x60 * 2, 8), "45230000");
  EXPECT_EQ(params.substr(0x68 * 2, 8), "FFFF0000");
  EXPECT_EQ(params.substr(0x70 * 2, 8), "08000000");
}

// A nonzero PIBegin result leaves BeginCalled false, yet PIEnd is still forwarded to the library
// rather than skipped. The log shows the result as 32-bit two's complement: -5 is 0xFFFFFFFB.
TEST(PiLibraryBegin, EndAfterAFailedBeginStillCalls) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  StandinPi::SetResult("PIBegin", -5);
  TestSupport::ConsoleCapture console;
  EXPECT_EQ(PiLibrary::PIBegin(std::nullopt, 1, 2, 1), -5);
  EXPECT_FALSE(PiLibrary::BeginCalled());
  EXPECT_TRUE(console.Contains("[PI] PIBegin returned -5 (0xFFFFFFFB)"));
  EXPECT_EQ(PiLibrary::PIEnd(), 0);
  EXPECT_FALSE(PiLibrary::BeginCalled());
  EXPECT_TRUE(console.Contains("[PI] PIEnd()..."));
  EXPECT_TRUE(console.Contains("[PI] PIEnd returned 0"));
  EXPECT_EQ(StandinPi::Journal().back(), "PIEnd()");
}

// Each row names the test suffix, a call of one wrapper with fixed arguments, the journal record
// the library should see and the first log line. The trailing 0 in the AddScene and EndRoll
// records is an extra zero argument that the wrapper passes itself.
struct WrapperCase {
  const char* Name;
  int32_t (*Call)();
  const char* Journal;
  const char* CallLine;
};

const WrapperCase kWrappers[] = {
    {"StartNewRoll", [] { return PiLibrary::PIAnselStartNewRoll(1, 2); }, "PIAnselStartNewRoll(1,2)",
     "[PI] PIAnselStartNewRoll(rollId=1, pathId=2)"},
    {"AddScene", [] { return PiLibrary::PIAnselAddScene(3, 4); }, "PIAnselAddScene(3,4,0)",
     "[PI] PIAnselAddScene(rollId=3, sceneId=4, 0)"},
    {"EndRoll", [] { return PiLibrary::PIAnselEndRoll(-5); }, "PIAnselEndRoll(-5,0)",
     "[PI] PIAnselEndRoll(rollId=-5, 0)"},
    {"AnalyzeRoll", [] { return PiLibrary::PIAnselAnalyzeRoll(6); }, "PIAnselAnalyzeRoll(6)",
     "[PI] PIAnselAnalyzeRoll(rollId=6)"},
};

class PiLibraryWrapper : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(PiLibraryWrapper, ArgumentsInOrderAndResultPassedOn) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  // The export name is the journal text before '(', so SetResult targets the export the wrapper
  // calls.
  const std::string exportName = std::string(GetParam().Journal).substr(0, std::string(GetParam().Journal).find('('));
  StandinPi::SetResult(exportName, 0x7B);
  TestSupport::ConsoleCapture console;
  // 0x7B is 123. The result line shows it in decimal only, without the hex part that PIBegin's
  // result line has.
  EXPECT_EQ(GetParam().Call(), 0x7B);
  EXPECT_EQ(StandinPi::Journal(), std::vector<std::string>{GetParam().Journal});
  EXPECT_EQ(console.Lines(),
            (std::vector<std::string>{GetParam().CallLine, "[PI] " + exportName + " returned 123"}));
}

// The generator names each instance by its Name field, for example StartNewRoll, instead of by its
// index.
INSTANTIATE_TEST_SUITE_P(Wrappers, PiLibraryWrapper, ::testing::ValuesIn(kWrappers),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PiLibraryCorrect, CorrectsThePlanesInPlace) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  // Two columns, one row, three planes; the stand-in's values worked out by hand.
  uint16_t samples[6] = {0, 100, 16383, 20000, 5, 6};
  TestSupport::ConsoleCapture console;
  // The buffer is planar: samples 0–1 are the first plane, 2–3 the second and 4–5 the third. The
  // library corrects them in place, and a null configuration is journaled as 0 and logged as
  // 0x00000000.
  EXPECT_EQ(PiLibrary::PIColorCorrectColNegPlanarScan(samples, 2, 1, nullptr, 3), 0);
  EXPECT_EQ(std::vector<uint16_t>(samples, samples + 6), (std::vector<uint16_t>{16383, 16284, 0, 1, 49134, 49132}));
  EXPECT_EQ(StandinPi::Journal(), std::vector<std::string>{"PIColorCorrectColNegPlanarScan(buf,2,1,0,3)"});
  const std::vector<std::string> lines = console.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The buffer's address differs from run to run, so only the prefix and the tail of the call line
  // are compared.
  EXPECT_EQ(lines[0].rfind("[PI] PIColorCorrectColNegPlanarScan(buf=0x", 0), 0u);
  EXPECT_NE(lines[0].find(", w=2, h=1, cfg=0x00000000, ch=3)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "[PI] PIColorCorrectColNegPlanarScan returned 0");
}

// CallByName passes integers as given. 0xABC arrives as 2748 in the journal, while the call line
// logs every argument in hex. Unsupplied trailing arguments still appear after the given ones, so
// only the journal prefix is checked.
TEST(PiLibraryCallByName, ArgumentsAsGivenAndTheLimits) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  TestSupport::ConsoleCapture console;
  std::string error;
  EXPECT_EQ(PiLibrary::CallByName("PIEnd", {}, error), 0);
  EXPECT_EQ(error, "");
  EXPECT_EQ(PiLibrary::CallByName("PIAnselDeleteRoll", {5, 0xABC}, error), 0);
  const std::vector<std::string> journal = StandinPi::Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "PIEnd()");
  EXPECT_EQ(journal[1].rfind("PIAnselDeleteRoll(5,2748,", 0), 0u) << journal[1];
  EXPECT_TRUE(console.Contains("[PI] PIEnd()"));
  EXPECT_TRUE(console.Contains("[PI] PIEnd returned 0 (0x00000000)"));
  EXPECT_TRUE(console.Contains("[PI] PIAnselDeleteRoll(0x5, 0xABC)"));

  console.Clear();
  // With nine arguments the call line is logged first, then the call is refused with -999 and an
  // error text. The journal stays at 2 entries, so the library was not reached.
  EXPECT_EQ(PiLibrary::CallByName("PIEnd", {1, 2, 3, 4, 5, 6, 7, 8, 9}, error), -999);
  EXPECT_EQ(error, "Too many args (9), max 8");
  EXPECT_EQ(console.Lines(),
            std::vector<std::string>{"[PI] PIEnd(0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9)"});
  EXPECT_EQ(StandinPi::Journal().size(), 2u);

  // Names must match exactly, case included ("PIend"). Unknown and empty names are refused before
  // anything is logged.
  for (const char* name : {"PIend", "PIBogus", ""}) {
    console.Clear();
    EXPECT_EQ(PiLibrary::CallByName(name, {}, error), -999);
    EXPECT_EQ(error, std::string("Function '") + name + "' not resolved");
    EXPECT_TRUE(console.Lines().empty());
  }
}

// Pattern byte i is (0xA5 ^ i*7) & 0xFF. The 17 bytes give 16 space-separated pairs on the first
// line and the seventeenth after a newline.
TEST(PiLibraryHexDump, SixteenPerLineAndTheLimits) {
  FakePiLibrary library;
  const std::string dump = PiLibrary::HexDump(FakePiLibrary::kPatternAddress, 17);
  std::string expected;
  for (int i = 0; i < 17; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", (0xA5 ^ (i * 7)) & 0xFF);
    expected += std::string(i == 0 ? "" : i == 16 ? "\n" : " ") + pair;
  }
  EXPECT_EQ(dump, expected);
  // Accepted lengths run from 1 to 4096, so 0 and 4097 are refused. Address 0 is refused as well.
  EXPECT_EQ(PiLibrary::HexDump(FakePiLibrary::kPatternAddress, 0), "invalid");
  EXPECT_EQ(PiLibrary::HexDump(FakePiLibrary::kPatternAddress, 4097), "invalid");
  EXPECT_EQ(PiLibrary::HexDump(0, 16), "invalid");
  EXPECT_EQ(PiLibrary::HexDump(FakePiLibrary::kPatternAddress + 60, 16), "invalid");  // runs off the pattern
}

// The system's memory reader: the process's own bytes are read, an unmapped page is reported, never faulted on.
TEST(VendorModulesMemory, ReadsOwnBytesAndRefusesUnmappedOnes) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  uint8_t out[5] = {};
  EXPECT_TRUE(VendorModules().ReadMemory(reinterpret_cast<uintptr_t>(bytes), sizeof bytes, out));
  EXPECT_EQ(std::memcmp(bytes, out, sizeof bytes), 0);
  // Address 16 lies in the lowest page, which is not mapped here, so ReadMemory answers false. The
  // dump of the same address answers "invalid".
  EXPECT_FALSE(VendorModules().ReadMemory(16, 4, out));
  EXPECT_EQ(PiLibrary::HexDump(16, 4), "invalid");
  // Five readable bytes fit on one line as uppercase two-digit pairs separated by spaces.
  EXPECT_EQ(PiLibrary::HexDump(reinterpret_cast<uintptr_t>(bytes), 5), "01 02 03 04 05");
}

}  // namespace
