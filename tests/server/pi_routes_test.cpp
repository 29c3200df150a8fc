// The scan server's "/pi/" routes against the in-process stand-in library and the stand-in vendor server's save
// group: binding on demand, the values each route passes and echoes, the call route's arguments and refusals, the
// memory view, and the negative correction of a strip window (every lent block taken back).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "imaging/tiff_strip_source.h"
#include "server/diagnostic_output.h"
#include "server/pi_library.h"
#include "server/scan_server_internal.h"
#include "tests/server/save_group_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/vendor_standin/fake_pi_library.h"

namespace {

using StandinPi::Variant;

// The fixture builds on SaveGroupFixture, which supplies Get, vendor_, Prepare and
// ExpectEveryLendTakenBack. The constructor points diagnostic output at the temp folder with a
// trailing slash. The destructor sets it back to empty, so the setting does not outlive the
// folder.
class PiRoutesTest : public SaveGroupFixture {
 protected:
  PiRoutesTest() { ScanServer::SetDiagnosticFolderForTest(folder_.Path() + "/"); }
  ~PiRoutesTest() override { ScanServer::SetDiagnosticFolderForTest(""); }

  // The helper checks the status line and the JSON content type, then parses the body. parse
  // throws on invalid UTF-8 or JSON, which the UTF-8 test relies on.
  nlohmann::json Json(const std::string& url, const std::string& status = "HTTP/1.0 200 OK") {
    const MemoryStream reply = Get(url);
    EXPECT_EQ(reply.StatusLine(), status) << url;
    EXPECT_NE(reply.Header().find("Content-Type: application/json"), std::string::npos) << url;
    return nlohmann::json::parse(reply.Body());
  }

  // Members are constructed before the constructor body runs, so folder_ already exists when its
  // path is handed to the server.
  FakePiLibrary library_;
  TestSupport::TempFolder folder_{"pi-routes"};
  TestSupport::ConsoleCapture console_;
};

// /pi/status binds the library on demand. resolved is true without any /pi/resolve request,
// Resolve's summary line appears in the console, and beginCalled stays false.
TEST_F(PiRoutesTest, StatusBindsFirst) {
  const nlohmann::json status = Json("/pi/status");
  EXPECT_TRUE(status["resolved"].get<bool>());
  EXPECT_FALSE(status["beginCalled"].get<bool>());
  EXPECT_EQ(status["exports"].size(), 19u);
  EXPECT_TRUE(console_.Contains("[PI] Resolved 19/19 exports"));
}

// After SetLoaded(true) a second /pi/resolve binds successfully, so a refusal while the module was
// missing is not remembered.
TEST_F(PiRoutesTest, ResolveWithoutTheLibrary) {
  library_.SetLoaded(false);
  EXPECT_EQ(Get("/pi/resolve").Body(), "{\"resolved\":false}");
  EXPECT_TRUE(console_.Contains("[PI] PakonIMAu.dll not loaded \xE2\x80\x94 call ComBridge.Initialize first"));
  library_.SetLoaded(true);
  EXPECT_EQ(Get("/pi/resolve").Body(), "{\"resolved\":true}");
}

// With no parameters, /pi/begin uses its default path and filmColor 1, resolution 2, filmFormat 1,
// and echoes them with the result. JSON escaping doubles each backslash of the path.
TEST_F(PiRoutesTest, BeginDefaultsAndEcho) {
  const MemoryStream reply = Get("/pi/begin");
  EXPECT_EQ(reply.Body(),
            "{\"function\":\"PIBegin\",\"path\":\"C:\\\\Program Files\\\\Pakon\\\\F-X35 COM SERVER\",\"filmColor\":1,"
            "\"resolution\":2,\"filmFormat\":1,\"result\":0}");
  ASSERT_EQ(StandinPi::Journal().size(), 1u);
  EXPECT_EQ(StandinPi::Journal()[0].rfind("PIBegin(path=\"C:\\Program Files\\Pakon\\F-X35 COM SERVER\",0,0,", 0), 0u);
}

// Only path is percent-decoded: %3A, %5C and %20 become ':', '\' and a space, '+' stays '+', and
// the malformed %zz and trailing %4 stay literal. filmFormat=%31 is not decoded and parses as 0,
// and filmColor=abc gives 0, not the default. A result of -3 still answers 200.
TEST_F(PiRoutesTest, BeginDecodesItsPathOnlyAndAnswers200WhateverTheResult) {
  StandinPi::SetResult("PIBegin", -3);
  const nlohmann::json reply = Json("/pi/begin?path=D%3A%5Cvendor%20x+y%zz%4&filmColor=abc&resolution=4&filmFormat=%31");
  EXPECT_EQ(reply["path"], "D:\\vendor x+y%zz%4");
  EXPECT_EQ(reply["filmColor"], 0);
  EXPECT_EQ(reply["resolution"], 4);
  EXPECT_EQ(reply["filmFormat"], 0);
  EXPECT_EQ(reply["result"], -3);
  EXPECT_EQ(Json("/pi/begin?path=%C3%A9")["path"], "\xC3\xA9");
}

// %FF alone is not UTF-8, so it becomes U+00FF, written C3 BF. The valid pair C3 A9 is kept, and
// the lone trailing C3 becomes C3 83. The bytes of ED A0 80 and F5 are each replaced separately,
// and the raw byte E9 in fn comes back as C3 A9.
TEST_F(PiRoutesTest, RepliesAreValidUtf8WhateverTheClientSent) {
  // The JSON parser refuses invalid UTF-8: each stray byte must come back as the character of its code.
  const struct {
    std::string Url;
    std::string Status;
    const char* Member;
    std::string Value;
  } cases[] = {
      {"/pi/begin?path=%FF%C3%A9%C3", "HTTP/1.0 200 OK", "path", "\xC3\xBF\xC3\xA9\xC3\x83"},
      {"/pi/begin?path=%ED%A0%80%F5", "HTTP/1.0 200 OK", "path", "\xC3\xAD\xC2\xA0\xC2\x80\xC3\xB5"},
      {"/pi/call?fn=PI\xE9nd", "HTTP/1.0 400 Error", "function", "PI\xC3\xA9nd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.Url, c.Status)[c.Member], c.Value) << c.Url;
}

TEST_F(PiRoutesTest, NameWithANulByteIsNoExport) {
  // The explicit length 7 keeps the NUL byte and the following 'x' in the name.
  const std::string name("PIEnd\0x", 7);
  // The name is not cut at the NUL, so it does not match PIEnd. The whole seven-byte name is
  // echoed in the error and nothing reaches the library.
  const nlohmann::json reply = Json("/pi/call?fn=" + name, "HTTP/1.0 400 Error");
  EXPECT_EQ(reply.value("error", std::string()), "Function '" + name + "' not resolved");
  EXPECT_TRUE(StandinPi::Journal().empty());
}

// /pi/end does not bind on demand. It answers -999 with no module lookup, and reaches the library
// only after /pi/status has bound it.
TEST_F(PiRoutesTest, EndWithoutBindingAnswersMinus999) {
  EXPECT_EQ(Get("/pi/end").Body(), "{\"function\":\"PIEnd\",\"result\":-999}");
  EXPECT_EQ(library_.FindLoadedCalls(), 0);
  Get("/pi/status");
  EXPECT_EQ(Get("/pi/end").Body(), "{\"function\":\"PIEnd\",\"result\":0}");
}

// The defaults are rollId 1 and pathId 2. The reply echoes both along with the result.
TEST_F(PiRoutesTest, StartRollDefaults) {
  EXPECT_EQ(Get("/pi/startroll").Body(),
            "{\"function\":\"PIAnselStartNewRoll\",\"rollId\":1,\"pathId\":2,\"result\":0}");
  EXPECT_EQ(StandinPi::Journal(), std::vector<std::string>{"PIAnselStartNewRoll(1,2)"});
}

// A missing fn gets a plain-text "400 Bad Request" with usage, unlike the call refusals below,
// which answer JSON under "400 Error".
TEST_F(PiRoutesTest, CallWithoutFunction) {
  const MemoryStream reply = Get("/pi/call?p1=3");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(reply.Body(),
            "Missing fn= parameter. Usage: /pi/call?fn=PIEnd or /pi/call?fn=PIAnselStartNewRoll&p1=1&p2=2");
}

TEST_F(PiRoutesTest, CallPassesArgumentsInQueryOrder) {
  // The call route adds the result in hex next to the decimal value.
  EXPECT_EQ(Get("/pi/call?fn=PIEnd").Body(), "{\"function\":\"PIEnd\",\"result\":0,\"hex\":\"0x00000000\"}");
  // Arguments follow the query order, not the numbers after p: p2=5 comes first, then p1=7. A
  // repeated key adds another argument, 0x10, 0X10 and 16 are all 16, and 0x1FFFFFFFF arrives as
  // -1, its low 32 bits.
  Get("/pi/call?fn=PIAnselDeleteRoll&p2=5&p1=7&p2=0x10&p3=0X10&p4=16&p5=0x1FFFFFFFF&p9=4&p=1");
  const std::vector<std::string> journal = StandinPi::Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "PIEnd()");
  EXPECT_EQ(journal[1].rfind("PIAnselDeleteRoll(5,7,16,16,16,-1,", 0), 0u) << journal[1];
  // -2 is echoed as 0xFFFFFFFE, its 32-bit two's complement.
  StandinPi::SetResult("PIAnselDeleteScene", -2);
  EXPECT_EQ(Get("/pi/call?fn=PIAnselDeleteScene").Body(),
            "{\"function\":\"PIAnselDeleteScene\",\"result\":-2,\"hex\":\"0xFFFFFFFE\"}");
}

TEST_F(PiRoutesTest, CallRefusals) {
  // p1 appears twice, which makes nine arguments, one over the limit of eight. The reply names the
  // function and the error.
  const nlohmann::json many = Json("/pi/call?fn=PIEnd&p1=1&p2=2&p3=3&p4=4&p5=5&p6=6&p7=7&p8=8&p1=9",
                                   "HTTP/1.0 400 Error");
  EXPECT_EQ(many, nlohmann::json::parse("{\"function\":\"PIEnd\",\"error\":\"Too many args (9), max 8\"}"));
  // fn is not percent-decoded, so %22 stays in the name and in the error.
  const nlohmann::json unknown = Json("/pi/call?fn=PIend%22", "HTTP/1.0 400 Error");
  EXPECT_EQ(unknown["error"], "Function 'PIend%22' not resolved");
  EXPECT_TRUE(StandinPi::Journal().empty());
}

// A bad hex argument throws out of HandleClient before any byte is written, so the client gets no
// reply at all. Seventeen digits is too large, and the empty journal shows parsing comes before
// the call.
TEST_F(PiRoutesTest, MalformedHexEndsTheRequestWithoutReply) {
  for (const char* value : {"0x", "0xZZ", "0x11112222333344445"}) {
    MemoryStream stream(std::string("GET /pi/call?fn=PIEnd&p1=") + value + " HTTP/1.0\r\n\r\n");
    EXPECT_ANY_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1))) << value;
    EXPECT_EQ(stream.Output(), "") << value;
  }
  EXPECT_TRUE(StandinPi::Journal().empty());
}

// In the library, PIFileOpenPlanar returns the pattern's address, which is then passed back to
// /pi/mem. len=0 falls back to 64 bytes, the length the usage text shows.
TEST_F(PiRoutesTest, MemoryOfTheLibrarysPattern) {
  // The stand-in hands out its pattern's address; the memory route shows the 64 known bytes.
  const nlohmann::json opened = Json("/pi/call?fn=PIFileOpenPlanar");
  EXPECT_EQ(opened["hex"], "0x10002000");
  const nlohmann::json mem = Json("/pi/mem?addr=" + opened["hex"].get<std::string>() + "&len=0");
  EXPECT_EQ(mem["addr"], "0x10002000");
  EXPECT_EQ(mem["len"], 64);
  EXPECT_EQ(mem["data"], PiLibrary::HexDump(FakePiLibrary::kPatternAddress, 64));
  const std::string data = mem["data"];
  // 64 bytes at 16 per line make four lines, so there are three newlines.
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3);
  // "A5 A2" is 0xA5 ^ 0 and 0xA5 ^ 7, the pattern's first two bytes.
  EXPECT_EQ(Json("/pi/mem?addr=268443648&len=2")["data"], "A5 A2");  // the same address in decimal
}

// An address above 32 bits is echoed with all its digits. Without len, 64 bytes are asked for at
// 0x100000000 and the answer is "invalid".
TEST_F(PiRoutesTest, MemoryLimitsAndAddressesBeyond32Bits) {
  const nlohmann::json high = Json("/pi/mem?addr=0x110002000&len=2");
  EXPECT_EQ(high["addr"], "0x110002000");
  EXPECT_EQ(high["data"], "A5 A2");
  EXPECT_EQ(Json("/pi/mem?addr=0x100000000")["data"], "invalid");
  // A len above 4096 is cut to 4096 and the reply echoes the cut value.
  EXPECT_EQ(Json("/pi/mem?addr=0x20000000&len=100000")["len"], 4096);
  EXPECT_EQ(Json("/pi/mem?addr=0x20000000")["data"], "invalid");  // not readable: reported, never read
  // A missing address, a zero address or one that does not parse gets a 400 usage text with an
  // example and the known addresses.
  for (const char* url : {"/pi/mem", "/pi/mem?addr=0", "/pi/mem?addr=zz"}) {
    const MemoryStream usage = Get(url);
    EXPECT_EQ(usage.StatusLine(), "HTTP/1.0 400 Bad Request") << url;
    EXPECT_EQ(usage.Body().rfind("Usage: /pi/mem?addr=0x", 0), 0u) << url;
    EXPECT_NE(usage.Body().find("&len=64\nKnown addresses:\n  0x"), std::string::npos) << url;
  }
}

TEST_F(PiRoutesTest, OtherMachinesAreRefused) {
  MemoryStream stream("GET /pi/call?fn=PIEnd HTTP/1.0\r\n\r\n");
  // A peer that is not loopback gets 403, and the call never reaches the library.
  ScanServer::HandleClient(stream, PeerAddress{0x0A4D0001u, 4000});
  EXPECT_EQ(stream.StatusLine(), "HTTP/1.0 403 Error");
  EXPECT_TRUE(StandinPi::Journal().empty());
}

// Without Prepare there is no scan buffer, so the route answers 503 before any vendor or library
// call.
TEST_F(PiRoutesTest, ColorCorrectWithoutScanData) {
  const MemoryStream reply = Get("/pi/colorcorrect");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(reply.Body(), "No scan data ready");
}

// With a 700-column strip, left=-4 is raised to 0 and width=0 takes the rest, 700 columns. The
// framing call gets inclusive last indices 699 and 39 for 40 rows, and ctrl 0xCB0 arrives as 3248.
// The library's result on the first plane is (16383 - pre) + x, and the TIFF is named after the
// used left, L0.
TEST_F(PiRoutesTest, ColorCorrectOfAWindow) {
  vendor_.Config().StripLength = 700;
  vendor_.Config().HeaderSize = 17;  // the planes at an odd offset
  Prepare();
  const nlohmann::json reply = Json("/pi/colorcorrect?left=-4&width=0&ctrl=0xCB0");
  EXPECT_EQ(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").back().Args,
            (std::vector<int64_t>{0, 0, 0, 699, 39}));
  EXPECT_EQ(vendor_.Journal().CallsOf("SaveToClientMemory").back().Args,
            (std::vector<int64_t>{0, 0xCB0, 700, 40, 0, 2, 0, 0}));
  ExpectEveryLendTakenBack();
  EXPECT_EQ(StandinPi::Journal(), std::vector<std::string>{"PIColorCorrectColNegPlanarScan(buf,700,40,0,3)"});
  EXPECT_EQ(reply["function"], "PIColorCorrectColNegPlanarScan");
  EXPECT_EQ(reply["result"], 0);
  EXPECT_EQ(reply["hex"], "0x00000000");
  EXPECT_EQ(reply["dimW"], 700);
  EXPECT_EQ(reply["dimH"], 40);
  EXPECT_EQ(reply["channels"], 3);
  ASSERT_EQ(reply["pre_R_first8"].size(), 8u);
  for (int x = 0; x < 8; ++x) {
    const int pre = StandinSample(x, 0, 0);
    EXPECT_EQ(reply["pre_R_first8"][x], pre);
    EXPECT_EQ(reply["post_R_first8"][x], (16383 - pre) + x);
  }
  const std::string path = reply["savedTif"];
  EXPECT_EQ(path, folder_.Path() + "/pi_colcorrect_L0.tif");  // the folder as it was set, then the name
  FrameDetect::TiffStripSource tiff(path);
  EXPECT_EQ(tiff.Width(), 700);
  EXPECT_EQ(tiff.Height(), 40);
}

TEST_F(PiRoutesTest, ColorCorrectWindowRules) {
  // With a 5000-column strip, a left equal to the strip length is refused with 400. left=4000 with
  // width=0 leaves 1000 columns, and without ctrl the control word is 3200.
  vendor_.Config().StripLength = 5000;
  Prepare();
  const MemoryStream beyond = Get("/pi/colorcorrect?left=5000");
  EXPECT_EQ(beyond.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(beyond.Body(), "left=5000 >= strip length 5000");
  const nlohmann::json shortened = Json("/pi/colorcorrect?left=4000&width=0");
  EXPECT_EQ(shortened["dimW"], 1000);
  EXPECT_EQ(vendor_.Journal().CallsOf("SaveToClientMemory").back().Args[1], 3200);
  EXPECT_TRUE(std::filesystem::exists(folder_.Dir() / "pi_colcorrect_L4000.tif"));
  // A nonzero library result (9) still answers 200 with the result. pre and post are equal because
  // the buffer is unchanged, and the TIFF is still written.
  StandinPi::SetResult("PIColorCorrectColNegPlanarScan", 9);
  const nlohmann::json refused = Json("/pi/colorcorrect?left=10&width=5");
  EXPECT_EQ(refused["result"], 9);
  EXPECT_EQ(refused["pre_R_first8"], refused["post_R_first8"]);
  EXPECT_TRUE(std::filesystem::exists(folder_.Dir() / "pi_colcorrect_L10.tif"));
  ExpectEveryLendTakenBack();
}

// A vendor failure answers 500 with the code in hex. The lent block is still taken back and the
// library is never called.
TEST_F(PiRoutesTest, ColorCorrectVendorRefusalTakesTheBlockBack) {
  Prepare();
  vendor_.Config().Failures.push_back({"SaveToClientMemory", 0, static_cast<VendorResult>(0x80004005)});
  const MemoryStream reply = Get("/pi/colorcorrect");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(reply.Body(), "SaveToClientMemory failed: 0x80004005");
  ExpectEveryLendTakenBack();
  EXPECT_TRUE(StandinPi::Journal().empty());
}

// A header whose width runs past the buffer is refused with 500 before any sample is read. The
// library is not called and every block is taken back.
TEST_F(PiRoutesTest, ColorCorrectOfALyingHeaderReadsNothing) {
  vendor_.Config().Lie = StandinLie::WidthBeyond;
  Prepare();
  const MemoryStream reply = Get("/pi/colorcorrect?width=100");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(reply.Body().rfind("Bad vendor buffer header: ", 0), 0u);
  EXPECT_TRUE(StandinPi::Journal().empty());
  ExpectEveryLendTakenBack();
}

}  // namespace
