// "/kodak-ref", "/save-mem8" and "/dump" against the stand-in vendor server: the vendor's renderings as the routes
// receive, report, send and write them, the vendor's refusals and lies, and every lent block taken back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "imaging/film_conversion.h"
#include "server/icc_profile.h"
#include "tests/server/diagnostic_fixture.h"
#include "tests/server/tile_test_support.h"

namespace {

class VendorRenderTest : public DiagnosticFixture {
 protected:
  // The ICC profile path points at a file that is never created, so no profile loads and /dump
  // reports "icc_not_loaded". The destructor unloads and resets the path so later tests start
  // without a profile.
  VendorRenderTest() { IccProfile::SetPathForTest(scratch_.File("no-profile.pf")); }
  ~VendorRenderTest() override {
    IccProfile::UnloadForTest();
    IccProfile::SetPathForTest("");
  }
  // Gives the arguments of the i-th SaveToClientMemory call, counted across every request in the
  // test; at() throws when fewer calls were made.
  std::vector<int64_t> SaveArgs(size_t i) const { return vendor_.Journal().CallsOf("SaveToClientMemory").at(i).Args; }
};

// ---- /kodak-ref ----

TEST_F(VendorRenderTest, ReferenceSendsTheVendorsPlanes) {
  // Until Prepare runs, every route answers 503 "No scan data ready", as the last test shows.
  Prepare();
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get("/kodak-ref");
  const std::string planes = Planes8(0, 3000, 40);
  // 360000 is 3000 x 40 pixels in three one-byte planes.
  EXPECT_EQ(reply.Header(),
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 360000\r\nX-Width: 3000\r\n"
            "X-Height: 40\r\nX-Bpp: 24\r\nX-Format: planar8\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.Body() == planes);
  // The second argument, 3248, is the control word 0xCB0, and the seventh is format 1, matching
  // the log line below.
  EXPECT_EQ(SaveArgs(0), (std::vector<int64_t>{0, 3248, 3000, 40, 0, 2, 1, 0}));
  // The lent block is four bytes per pixel of the 3000x40 window plus 65552 bytes.
  EXPECT_EQ(vendor_.Journal().CallsOf("ClientMemoryBufferAdd").at(0).Args.back(), 40 * 3000 * 4 + 65552);
  // The framing right edge is left + width - 1 = 2999. The vendor header reports the window's
  // width as h and its height as w.
  for (const char* line : {"[SERV] /kodak-ref PutPictureFramingUserInfo(L=0, R=2999) -> 0x00000000",
                           "[SERV] /kodak-ref SaveToClientMemory(fmt=1, ctrl=0xCB0) -> 0x00000000",
                           "[SERV] /kodak-ref header: hdr=16 h=3000 w=40 bpp=24",
                           "[SERV] /kodak-ref served 360,000 bytes (3000x40 planar8)"}) {
    EXPECT_TRUE(console.Contains(line)) << line << "\n" << console.All();
  }
  ExpectEveryLendTakenBack();
}

TEST_F(VendorRenderTest, ReferenceFlipReversesTheRunsOfEachPlane) {
  Prepare();
  // Each plane of this 3x40 window is 120 bytes made of three 40-byte runs. Flipping reverses the
  // run order inside each plane but keeps the plane order.
  const std::string planes = Planes8(100, 3, 40);
  std::string flipped;
  for (int p = 0; p < 3; ++p) {
    for (int k = 0; k < 3; ++k) flipped += planes.substr(p * 120 + (2 - k) * 40, 40);
  }
  EXPECT_TRUE(Get("/kodak-ref?left=100&width=3&flip=1").Body() == flipped);
  // Only flip=1 flips; flip=true gives the planes unflipped.
  EXPECT_TRUE(Get("/kodak-ref?left=100&width=3&flip=true").Body() == planes);
  TestSupport::ConsoleCapture console;
  // SaveArgs(2) is this request's rendering, because each earlier Get rendered once; its ctrl of
  // 0xC80 (3200) replaces the default 0xCB0.
  Get("/kodak-ref?left=100&width=3&ctrl=0xC80");
  EXPECT_EQ(SaveArgs(2), (std::vector<int64_t>{0, 3200, 3, 40, 0, 2, 1, 0}));
  EXPECT_TRUE(console.Contains("[SERV] /kodak-ref SaveToClientMemory(fmt=1, ctrl=0xC80) -> 0x00000000"));
}

// Holds the vendor call made to fail, the lie told in the returned header, and the exact reply
// body expected.
struct RefusalCase {
  const char* Name;
  StandinFailure Failure;
  StandinLie Lie;
  const char* Reply;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.Name; }

class ReferenceRefusalTest : public VendorRenderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReferenceRefusalTest, AnswersWithTheVendorsResult) {
  const RefusalCase& c = GetParam();
  // GetAndClearLastError answers 0x80040201, but only the Rendering case shows it in the reply.
  vendor_.Config().Failures = {c.Failure, {"GetAndClearLastError", 0, static_cast<VendorResult>(0x80040201)}};
  vendor_.Config().Lie = c.Lie;
  Prepare();
  const MemoryStream reply = Get("/kodak-ref?width=100");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(reply.Body(), c.Reply);
  ExpectEveryLendTakenBack();
  // The last error is asked only after the block came back.
  const std::vector<StandinCall> calls = vendor_.Journal().Calls();
  for (const StandinCall& call : calls) {
    if (call.Method == "GetAndClearLastError") {
      EXPECT_FALSE(call.Lent);
    }
  }
}

// For HeaderBeyondTheBlock the block is 100 x 40 x 4 + 65552 = 81552 bytes, and a header claiming
// width 780 does not fit in it.
INSTANTIATE_TEST_SUITE_P(
    Vendor, ReferenceRefusalTest,
    ::testing::Values(
        RefusalCase{"Framing", {"PutPictureFramingUserInfo", 0, kVendorFail}, StandinLie::None,
                    "PutPictureFramingUserInfo failed: 0x80004005"},
        RefusalCase{"Lending", {"ClientMemoryBufferAdd", 0, kVendorOutOfMemory}, StandinLie::None,
                    "ClientMemoryBufferAdd failed: 0x8007000E"},
        RefusalCase{"Rendering", {"SaveToClientMemory", 0, kVendorFail}, StandinLie::None,
                    "SaveToClientMemory failed: 0x80004005, lastError: 0x80040201"},
        RefusalCase{"NotTwentyFourBits", {}, StandinLie::Bpp96, "Expected 24bpp, got 96bpp"},
        RefusalCase{"HeaderBeyondTheBlock", {}, StandinLie::WidthBeyond,
                    "Bad vendor buffer header: hdr=16 width=780 height=40 bpp=24 for a window of 100x40 in a block of "
                    "81552 bytes"}));

// The stream fails its writes after 1000 bytes, partway through the body. Exactly one write error
// is logged, and the block still comes back.
TEST_F(VendorRenderTest, ReferenceToAClientThatGoesAway) {
  Prepare();
  TestSupport::ConsoleCapture console;
  MemoryStream stream("GET /kodak-ref HTTP/1.0\r\n\r\n");
  stream.GoAwayAfter(1000);
  ScanServer::HandleClient(stream, PeerAddress::Loopback(1));
  EXPECT_EQ(console.CountStartingWith("[SERV] /kodak-ref error: write failed"), 1u) << console.All();
  ExpectEveryLendTakenBack();
}

// ---- /save-mem8 ----

TEST_F(VendorRenderTest, MemoryComparisonReportsBothRenderingsAndKeepsTheBytes) {
  Prepare();
  TestSupport::ConsoleCapture console;
  // /save-mem8 renders twice. The first call uses format 0 with 0xC80 for the 48 bpp raw samples;
  // the second uses format 1 with the requested ctrl for the 8-bit planes it saves.
  const MemoryStream reply = Get("/save-mem8?width=500&left=7");
  const std::string planes = Planes8(7, 500, 40);
  // Each 8-bit plane is 500 x 40 = 20000 bytes, so G and B start at offsets 20000 and 40000. The
  // report copies the header's swapped h = 500 and w = 40.
  const auto first4 = [&](size_t at) {
    return "[" + std::to_string(uint8_t(planes[at])) + "," + std::to_string(uint8_t(planes[at + 1])) + "," +
           std::to_string(uint8_t(planes[at + 2])) + "," + std::to_string(uint8_t(planes[at + 3])) + "]";
  };
  const std::vector<uint16_t> raw = StandinPlanes(7, 500, 40, 3);
  const std::string raw4 = "[" + std::to_string(raw[0]) + "," + std::to_string(raw[1]) + "," +
                           std::to_string(raw[2]) + "," + std::to_string(raw[3]) + "]";
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.Body(), "{\"test\":\"save-mem8\",\"left\":7,\"width\":500,\"ctrl\":\"0xCB0\",\"raw16_R_first4\":" +
                              raw4 + ",\"raw16_bpp\":48,\"mem8_hr\":\"0x00000000\",\"mem8_hdr\":16,\"mem8_h\":500,"
                              "\"mem8_w\":40,\"mem8_bpp\":24,\"mem8_R_first4\":" + first4(0) +
                              ",\"mem8_G_first4\":" + first4(20000) + ",\"mem8_B_first4\":" + first4(40000) +
                              ",\"mem8_saved\":\"" + EscapeJsonText(Folder() + "mem8_L7_ctrlCB0.bin") + "\",\"mem8_dataSize\":60000," +
                              "\"done\":true}");
  // The file is named by left and control word and holds exactly the three planes, 60000 bytes.
  EXPECT_TRUE(FileBytes("mem8_L7_ctrlCB0.bin") == planes);
  EXPECT_EQ(SaveArgs(0), (std::vector<int64_t>{0, 3200, 500, 40, 0, 2, 0, 0}));
  EXPECT_EQ(SaveArgs(1), (std::vector<int64_t>{0, 3248, 500, 40, 0, 2, 1, 0}));
  EXPECT_TRUE(console.Contains("[SERV] SaveToClientMemory(fmt=0, ctrl=0xC80) -> 0x00000000"));
  EXPECT_TRUE(console.Contains("[SERV] SaveToClientMemory(fmt=1, ctrl=0xCB0) -> 0x00000000"));
  ExpectEveryLendTakenBack();

  // Another control word: its own file, the same left.
  const nlohmann::json other = nlohmann::json::parse(Get("/save-mem8?width=500&left=7&ctrl=0xC80").Body());
  EXPECT_EQ(other["ctrl"], "0xC80");
  EXPECT_EQ(other["mem8_saved"], Folder() + "mem8_L7_ctrlC80.bin");
  EXPECT_EQ(SaveArgs(3), (std::vector<int64_t>{0, 3200, 500, 40, 0, 2, 1, 0}));
}

// The route still answers 200 here. The raw part reports zeros and bpp 0, the 8-bit part gives its
// result and the last error, and no file is written.
TEST_F(VendorRenderTest, MemoryComparisonReportsARefusedRendering) {
  // The 16-bit rendering is refused first, then the 8-bit one.
  vendor_.Config().Failures = {{"SaveToClientMemory", 0, kVendorFail},
                               {"GetAndClearLastError", 0, static_cast<VendorResult>(0x80040201)}};
  Prepare();
  const MemoryStream reply = Get("/save-mem8?width=10");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.Body(), "{\"test\":\"save-mem8\",\"left\":0,\"width\":10,\"ctrl\":\"0xCB0\",\"raw16_R_first4\":"
                          "[0,0,0,0],\"raw16_bpp\":0,\"mem8_hr\":\"0x80004005\",\"mem8_error\":\"0x80040201\","
                          "\"done\":true}");
  EXPECT_FALSE(Exists("mem8_L0_ctrlCB0.bin"));
  ExpectEveryLendTakenBack();
}

// With a 96 bpp header the report gives the depth but no samples and no saved file.
TEST_F(VendorRenderTest, MemoryComparisonOfAnotherFormatWritesNoFile) {
  vendor_.Config().Lie = StandinLie::Bpp96;
  Prepare();
  const nlohmann::json report = nlohmann::json::parse(Get("/save-mem8?width=10").Body());
  EXPECT_EQ(report["mem8_bpp"], 96);
  EXPECT_FALSE(report.contains("mem8_saved"));
  EXPECT_FALSE(report.contains("mem8_R_first4"));
  EXPECT_EQ(report["done"], true);
  EXPECT_FALSE(Exists("mem8_L0_ctrlCB0.bin"));
}

// At 48 bpp the block's bytes are read as little-endian 16-bit samples: sample i is byte 2i plus
// byte 2i+1 shifted up by 8.
TEST_F(VendorRenderTest, MemoryComparisonOfSixteenBitsGivesTheirFirstSamples) {
  vendor_.Config().Lie = StandinLie::Bpp48;
  Prepare();
  const std::string planes = Planes8(0, 10, 40);
  const auto sample = [&](int i) { return uint8_t(planes[2 * i]) | uint8_t(planes[2 * i + 1]) << 8; };
  const std::string body = Get("/save-mem8?width=10").Body();
  EXPECT_NE(body.find(",\"mem8_bpp\":48,\"mem8_R16_first4\":[" + std::to_string(sample(0)) + "," +
                      std::to_string(sample(1)) + "," + std::to_string(sample(2)) + "," + std::to_string(sample(3)) +
                      "],\"mem8_note\":\"Got 16-bit data \xE2\x80\x94 color correction not applied to planar\","
                      "\"done\":true}"),
            std::string::npos)
      << body;
  EXPECT_FALSE(Exists("mem8_L0_ctrlCB0.bin"));
}

// The 500 body must parse as JSON even though the path holds double quotes, which the message
// shows as single quotes.
TEST_F(VendorRenderTest, MemoryComparisonErrorIsValidJson) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names hold no double quote";
#endif
  // The dump file's folder is a file: the write fails with a message naming the path, quotes and all.
  const std::string blocker = Folder() + "a \"b\" c";
  WriteFileBytes(blocker, "x", 1);
  // With the trailing slash, the dump path becomes a name beneath the blocking file.
  ScanServer::SetDiagnosticFolderForTest(blocker + "/");
  Prepare();
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get("/save-mem8?width=10");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Error");
  const nlohmann::json report = nlohmann::json::parse(reply.Body());
  const std::string error = report["error"];
  EXPECT_NE(error.find("a 'b' c/mem8_L0_ctrlCB0.bin"), std::string::npos) << error;
  EXPECT_EQ(report["stack"], "");
  EXPECT_EQ(console.CountStartingWith("[SERV] save-mem8 error: Cannot open file: "), 1u) << console.All();
  ExpectEveryLendTakenBack();
}

// ---- /dump ----

TEST_F(VendorRenderTest, DumpWithoutAProfileWritesRawAndDensity) {
  Prepare();
  TestSupport::ConsoleCapture console;
  // /dump renders once, with format 0 and 0xC80. It writes the raw planes, those planes after the
  // color-negative ApplyFilmColor, and a TIFF of the result; "icc_not_loaded" closes the list.
  const MemoryStream reply = Get("/dump?left=500&width=300");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.Body(), "{\"left\":500,\"width\":300,\"dimW\":300,\"dimH\":40,\"channels\":3,\"files\":["
                          "\"dump_L500_raw.bin\",\"dump_L500_density.bin\",\"dump_L500_density.tif\","
                          "\"icc_not_loaded\"]}");
  std::vector<uint16_t> planes = StandinPlanes(500, 300, 40, 3);
  EXPECT_TRUE(FileBytes("dump_L500_raw.bin") == LittleEndianBytes(planes));
  ColorCorrection::ApplyFilmColor(planes.data(), 300, 40, FilmColor::ColorNegative);
  EXPECT_TRUE(FileBytes("dump_L500_density.bin") == LittleEndianBytes(planes));
  EXPECT_EQ(FileBytes("dump_L500_density.tif").substr(0, 4), std::string("II*\0", 4));
  EXPECT_EQ(SaveArgs(0), (std::vector<int64_t>{0, 3200, 300, 40, 0, 2, 0, 0}));
  // 72000 bytes is 300 x 40 x 3 samples of two bytes each.
  EXPECT_TRUE(console.Contains("[DUMP] Tile: 300x40x3 (72000 bytes)"));
  EXPECT_TRUE(console.Contains("[DUMP] Saved raw: " + Folder() + "dump_L500_raw.bin"));
  EXPECT_TRUE(console.Contains("[DUMP] Saved density-corrected: " + Folder() + "dump_L500_density.bin"));
  ExpectEveryLendTakenBack();
}

TEST_F(VendorRenderTest, DumpKeepsTheInfraredPlaneInTheBinaryFiles) {
  // The fourth plane is counted in channels and kept in both binary files.
  vendor_.Config().InfraredPlane = true;
  Prepare();
  const nlohmann::json reply = nlohmann::json::parse(Get("/dump?width=20").Body());
  EXPECT_EQ(reply["channels"], 4);
  std::vector<uint16_t> planes = StandinPlanes(0, 20, 40, 4);
  EXPECT_TRUE(FileBytes("dump_L0_raw.bin") == LittleEndianBytes(planes));
  ColorCorrection::ApplyFilmColor(planes.data(), 20, 40, FilmColor::ColorNegative);
  EXPECT_TRUE(FileBytes("dump_L0_density.bin") == LittleEndianBytes(planes));
}

TEST_F(VendorRenderTest, DumpOfNoChannelsWritesAnEmptyRawFile) {
  // A zero-bit header gives zero channels, so only an empty raw file is written and listed.
  vendor_.Config().Lie = StandinLie::Bpp0;
  Prepare();
  EXPECT_EQ(Get("/dump?width=20").Body(),
            "{\"left\":0,\"width\":20,\"dimW\":20,\"dimH\":40,\"channels\":0,\"files\":[\"dump_L0_raw.bin\"]}");
  EXPECT_EQ(FileBytes("dump_L0_raw.bin"), "");
}

class DumpRefusalTest : public VendorRenderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DumpRefusalTest, AnswersWithTheVendorsResult) {
  const RefusalCase& c = GetParam();
  // Unlike the reference route, /dump never asks GetAndClearLastError, so its Rendering reply has
  // no lastError and nothing is written.
  vendor_.Config().Failures = {c.Failure};
  Prepare();
  const MemoryStream reply = Get("/dump?width=100");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(reply.Body(), c.Reply);
  EXPECT_FALSE(Exists("dump_L0_raw.bin"));
  EXPECT_TRUE(vendor_.Journal().CallsOf("GetAndClearLastError").empty());
  ExpectEveryLendTakenBack();
}

INSTANTIATE_TEST_SUITE_P(Vendor, DumpRefusalTest,
                         ::testing::Values(RefusalCase{"Framing",
                                                       {"PutPictureFramingUserInfo", 0, kVendorFail},
                                                       StandinLie::None,
                                                       "PutPictureFramingUserInfo failed: 0x80004005"},
                                           RefusalCase{"Lending",
                                                       {"ClientMemoryBufferAdd", 0, kVendorOutOfMemory},
                                                       StandinLie::None,
                                                       "ClientMemoryBufferAdd failed: 0x8007000E"},
                                           RefusalCase{"Rendering",
                                                       {"SaveToClientMemory", 0, kVendorFail},
                                                       StandinLie::None,
                                                       "SaveToClientMemory failed: 0x80004005"}));

// ---- all four ----

TEST_F(VendorRenderTest, OnlyClientsOnThisMachineMayCallThem) {
  Prepare();
  // Clearing the journal after Prepare leaves only calls made by the routes, and the check below
  // expects none of those for a refused peer.
  vendor_.Journal().Clear();
  for (const char* path : {"/save-disk", "/save-mem8", "/kodak-ref", "/dump"}) {
    MemoryStream stream("GET " + std::string(path) + " HTTP/1.0\r\n\r\n");
    ScanServer::HandleClient(stream, PeerAddress{0x0A4D0001u, 1});
    EXPECT_EQ(stream.StatusLine(), "HTTP/1.0 403 Error") << path;
    EXPECT_EQ(stream.Body(), "Forbidden: " + std::string(path) + " answers only clients on this machine");
  }
  EXPECT_TRUE(vendor_.Journal().Calls().empty());
}

TEST_F(VendorRenderTest, NothingBeforeTheSaveGroupIsReady) {
  // Before Prepare all four routes answer 503, /save-disk included.
  for (const char* path : {"/save-disk", "/save-mem8", "/kodak-ref", "/dump"}) {
    const MemoryStream reply = Get(path);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 503 Service Unavailable") << path;
    EXPECT_EQ(reply.Body(), "No scan data ready");
  }
  Prepare();
  vendor_.Journal().Clear();
  for (const char* path : {"/save-mem8", "/kodak-ref", "/dump"}) {
    // left must be below the strip length of 6200. A ctrl of "0x" with no digits throws out of Get
    // instead of becoming a reply. Neither case reaches the vendor.
    EXPECT_EQ(Get(std::string(path) + "?left=6200").Body(), "left=6200 >= strip length 6200") << path;
    EXPECT_THROW(Get(std::string(path) + "?ctrl=0x"), std::invalid_argument) << path;
  }
  EXPECT_TRUE(vendor_.Journal().Calls().empty());
}

}  // namespace
