// "/raw-tile" and "/tile" against the stand-in vendor server: window rules, the vendor's failures and lies, the
// correction chains as they change the samples, and every lent block taken back.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include "imaging/film_conversion.h"
#include "imaging/tone_curve.h"
#include "imaging/white_balance.h"
#include "scanner/com_bridge.h"
#include "server/transfer_curves.h"
#include "tests/server/save_group_fixture.h"
#include "tests/server/tile_test_support.h"

namespace {

class TileRouteTest : public SaveGroupFixture {
 protected:
  // The window [left, left + width) as the raw reply must carry it.
  std::string RawHeader(int32_t width, int32_t height, int planes) const {
    // The length is planes × 2 bytes × width × height, done in int64_t so a wide window cannot
    // overflow int. For example, three planes of 3000 × 40 give 720000 bytes, and X-Bpp is 16 per
    // plane, so 48.
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(int64_t{planes} * 2 * width * height) + "\r\nX-Width: " + std::to_string(width) +
           "\r\nX-Height: " + std::to_string(height) + "\r\nX-Bpp: " + std::to_string(planes * 16) +
           "\r\nX-Channels: " + std::to_string(planes) + "\r\nConnection: close\r\n\r\n";
  }
  // This needs at least one recorded framing call, because back() on an empty list is undefined.
  std::vector<int64_t> LastFraming() const {
    return vendor_.Journal().CallsOf("PutPictureFramingUserInfo").back().Args;
  }
  // Like LastFraming, this needs at least one rendering call in the journal.
  std::vector<int64_t> LastSave() const { return vendor_.Journal().CallsOf("SaveToClientMemory").back().Args; }
};

// Query is what the client sends; Left and Width are the window the server is expected to settle
// on once it has clamped the query.
struct WindowCase {
  const char* Name;
  const char* Query;
  int32_t Left;
  int32_t Width;
};

std::ostream& operator<<(std::ostream& out, const WindowCase& c) { return out << c.Name; }

class TileWindowTest : public TileRouteTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TileWindowTest, RendersTheWindow) {
  const WindowCase& c = GetParam();
  Prepare();
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get(std::string("/raw-tile") + c.Query);
  EXPECT_EQ(reply.Header(), RawHeader(c.Width, 40, 3));
  EXPECT_TRUE(reply.Body() == LittleEndianBytes(StandinPlanes(c.Left, c.Width, 40, 3))) << "samples differ";
  // The framing takes inclusive ends, so its right edge is left + width - 1 and its bottom is 39.
  // CutAtTheEnd, for example, frames columns 6000 to 6199.
  EXPECT_EQ(LastFraming(), (std::vector<int64_t>{0, c.Left, 0, c.Left + c.Width - 1, 39}));
  // 3200 is 0xC80, the default control word that the console line prints. The window's width is
  // passed here, not its left.
  EXPECT_EQ(LastSave(), (std::vector<int64_t>{0, 3200, c.Width, 40, 0, 2, 0, 0}));
  EXPECT_TRUE(console.Contains("[SERV] Fetching tile: left=" + std::to_string(c.Left) +
                                   " width=" + std::to_string(c.Width) + " ctrl=0xC80 shift=0 asTiff=False"));
  // The buffer line calls the window's width h and its 40 rows w, with 48 bits per pixel for three
  // 16-bit planes.
  EXPECT_TRUE(console.Contains("[SERV] Buffer: hdr=16 h=" + std::to_string(c.Width) + " w=40 bpp=48 channels=3"));
  // This must hold after a successful render too, not only after a failure.
  ExpectEveryLendTakenBack();
}

// The strip is 6200 columns wide. A negative left becomes 0. A width of zero, below zero or not a
// number falls back to 3000. A window past the end is cut, so left 6000 with width 500 keeps 6200
// − 6000 = 200 columns, and left 6199 keeps one.
INSTANTIATE_TEST_SUITE_P(Windows, TileWindowTest,
                         ::testing::Values(WindowCase{"Defaults", "", 0, 3000},
                                           WindowCase{"NegativeLeft", "?left=-5", 0, 3000},
                                           WindowCase{"WidthZero", "?width=0&left=10", 10, 3000},
                                           WindowCase{"WidthMinusOne", "?width=-1", 0, 3000},
                                           WindowCase{"WidthNotANumber", "?width=abc", 0, 3000},
                                           WindowCase{"CutAtTheEnd", "?left=6000&width=500", 6000, 200},
                                           WindowCase{"LastColumn", "?left=6199", 6199, 1},
                                           WindowCase{"Narrow", "?left=1234&width=7", 1234, 7}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.Name); });

// A left equal to the strip length is refused with 400 before the vendor frames anything.
// Content-Length 30 is the length of the plain-text message.
TEST_F(TileRouteTest, LeftBeyondTheStrip) {
  Prepare();
  EXPECT_EQ(Get("/tile?left=6200").Output(),
            "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 30\r\nConnection: close\r\n\r\n"
            "left=6200 >= strip length 6200");
  EXPECT_TRUE(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").empty());
}

// The ctrl value reaches the vendor as given. 0x1F is read as hex, 31. -1 is passed as -1 and
// logged as its 32-bit pattern 0xFFFFFFFF.
TEST_F(TileRouteTest, ControlWord) {
  Prepare();
  TestSupport::ConsoleCapture console;
  Get("/raw-tile?width=4&ctrl=0x1F");
  EXPECT_EQ(LastSave()[1], 31);
  EXPECT_TRUE(console.Contains("[SERV] Fetching tile: left=0 width=4 ctrl=0x1F shift=0 asTiff=False"));
  Get("/raw-tile?width=4&ctrl=-1");
  EXPECT_EQ(LastSave()[1], -1);
  EXPECT_TRUE(console.Contains("[SERV] Fetching tile: left=0 width=4 ctrl=0xFFFFFFFF shift=0 asTiff=False"));
}

// A ctrl that is not hex escapes HandleClient as std::invalid_argument. Not a byte is written, and
// nothing reaches the vendor.
TEST_F(TileRouteTest, BadHexControlEndsTheRequestWithoutReply) {
  Prepare();
  MemoryStream stream("GET /tile?ctrl=0xZZ HTTP/1.0\r\n\r\n");
  EXPECT_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1)), std::invalid_argument);
  EXPECT_EQ(stream.Output(), "");
  EXPECT_TRUE(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").empty());
}

// shift and flip change only /tile; the raw route's body is byte for byte the same without them.
TEST_F(TileRouteTest, RawTileIgnoresShiftAndFlip) {
  Prepare();
  const std::string plain = Get("/raw-tile?width=50").Body();
  EXPECT_EQ(Get("/raw-tile?width=50&flip=1&shift=1").Body(), plain);
}

TEST_F(TileRouteTest, InfraredPlane) {
  vendor_.Config().InfraredPlane = true;
  Prepare();
  const MemoryStream reply = Get("/raw-tile?left=100&width=20");
  EXPECT_EQ(reply.Header(), RawHeader(20, 40, 4));
  EXPECT_TRUE(reply.Body() == LittleEndianBytes(StandinPlanes(100, 20, 40, 4)));
}

// With a 17-byte vendor header, the planes in the block start at an odd offset. MaxColumns caps
// the requested 300 columns at 100, so both the raw and the corrected path must read 100 columns
// from that offset.
TEST_F(TileRouteTest, OddHeaderSizeAndFewerColumns) {
  vendor_.Config().HeaderSize = 17;
  vendor_.Config().MaxColumns = 100;
  Prepare();
  const MemoryStream reply = Get("/raw-tile?left=5&width=300");
  EXPECT_EQ(reply.Header(), RawHeader(100, 40, 3));
  EXPECT_TRUE(reply.Body() == LittleEndianBytes(StandinPlanes(5, 100, 40, 3)));
  // The correction path reads the same unaligned planes.
  const std::vector<uint16_t> corrected = FromLittleEndian(Get("/raw-tile?left=5&width=300&correct=density").Body());
  std::vector<uint16_t> expected = StandinPlanes(5, 100, 40, 3);
  ColorCorrection::ApplyFilmColor(expected.data(), 100, 40, FilmColor::ColorNegative);
  EXPECT_EQ(corrected, expected);
}

// Method is the vendor call made to fail; Body is the 500 reply's text, naming that call and its
// result in hex.
struct RefusalCase {
  const char* Name;
  const char* Method;
  std::string Body;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.Name; }

class TileRefusalTest : public TileRouteTest, public ::testing::WithParamInterface<RefusalCase> {};

// The failure is registered only after Prepare. Each of the three steps, failing in turn, must end
// both routes with the same 500. The block must come back even when the failure comes after it was
// lent.
TEST_P(TileRefusalTest, Answers500AndTakesTheBlockBack) {
  Prepare();
  vendor_.Config().Failures.push_back({GetParam().Method, 0, static_cast<VendorResult>(0x80004005)});
  for (const char* route : {"/tile", "/raw-tile"}) {
    const MemoryStream reply = Get(route);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
    EXPECT_EQ(reply.Body(), GetParam().Body);
  }
  ExpectEveryLendTakenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Vendor, TileRefusalTest,
    ::testing::Values(RefusalCase{"Framing", "PutPictureFramingUserInfo",
                                  "PutPictureFramingUserInfo failed: 0x80004005"},
                      RefusalCase{"Lending", "ClientMemoryBufferAdd", "ClientMemoryBufferAdd failed: 0x80004005"},
                      RefusalCase{"Rendering", "SaveToClientMemory", "SaveToClientMemory failed: 0x80004005"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.Name); });

struct LieCase {
  const char* Name;
  StandinLie Lie;
  std::string TileStatus;
  std::string RawStatus;
  int RawPlanes;  // for a 200 raw reply
};

std::ostream& operator<<(std::ostream& out, const LieCase& c) { return out << c.Name; }

class TileLieTest : public TileRouteTest, public ::testing::WithParamInterface<LieCase> {};

// /tile with a chain refuses every lie. The raw route refuses a width or height beyond the block,
// but serves a bpp it can read as planes, without reading past the block.
TEST_P(TileLieTest, NothingIsReadBeyondTheBlock) {
  vendor_.Config().Lie = GetParam().Lie;
  Prepare();
  const MemoryStream tile = Get("/tile?width=64&correct=density");
  EXPECT_EQ(tile.StatusLine(), GetParam().TileStatus) << tile.Body();
  const MemoryStream raw = Get("/raw-tile?width=64");
  EXPECT_EQ(raw.StatusLine(), GetParam().RawStatus) << raw.Body();
  if (GetParam().RawStatus == "HTTP/1.0 200 OK") {
    // The planes the header claims, as far as the vendor wrote them, then the block's zero bytes.
    std::string expected = LittleEndianBytes(StandinPlanes(0, 64, 40, 3));
    // resize both pads and cuts. Six planes give 64 × 40 × 2 × 6 = 30720 bytes: three written
    // planes, then zeros. One plane keeps only the first plane, and zero planes leave the body
    // empty.
    expected.resize(size_t{64} * 40 * 2 * GetParam().RawPlanes, '\0');
    EXPECT_TRUE(raw.Body() == expected) << "body differs";
    EXPECT_NE(raw.Header().find("X-Channels: " + std::to_string(GetParam().RawPlanes) + "\r\n"), std::string::npos);
    if (GetParam().RawPlanes < 3) {
      // Fewer than three planes: no correction and no gamma.
      EXPECT_TRUE(Get("/raw-tile?width=64&correct=density&gamma=2").Body() == expected);
    }
  } else {
    // A refused lie answers with text naming the bad header, never with samples.
    EXPECT_EQ(raw.Body().rfind("Bad vendor buffer header: ", 0), 0u) << raw.Body();
  }
  ExpectEveryLendTakenBack();
}

// Planes are bpp / 16, so 96 gives 6, 16 gives 1 and 0 gives 0. /tile answers 500 for all five
// cases.
INSTANTIATE_TEST_SUITE_P(
    Lies, TileLieTest,
    ::testing::Values(LieCase{"WidthBeyond", StandinLie::WidthBeyond, "HTTP/1.0 500 Internal Server Error",
                              "HTTP/1.0 500 Internal Server Error", 0},
                      LieCase{"HeightBeyond", StandinLie::HeightBeyond, "HTTP/1.0 500 Internal Server Error",
                              "HTTP/1.0 500 Internal Server Error", 0},
                      // Six planes still fit in the block (sized for four): served raw, never as a TIFF.
                      LieCase{"Bpp96", StandinLie::Bpp96, "HTTP/1.0 500 Internal Server Error", "HTTP/1.0 200 OK", 6},
                      LieCase{"Bpp16", StandinLie::Bpp16, "HTTP/1.0 500 Internal Server Error", "HTTP/1.0 200 OK", 1},
                      LieCase{"Bpp0", StandinLie::Bpp0, "HTTP/1.0 500 Internal Server Error", "HTTP/1.0 200 OK", 0}),
    [](const ::testing::TestParamInfo<LieCase>& info) { return std::string(info.param.Name); });

// bpp 16 reads as one plane. /tile refuses it as a TIFF and names the bpp, the planes and the
// width × height (8x40).
TEST_F(TileRouteTest, TiffOfAFlatFormatIsRefused) {
  vendor_.Config().Lie = StandinLie::Bpp16;
  Prepare();
  EXPECT_EQ(Get("/tile?width=8").Body(), "Unexpected vendor format for a TIFF: bpp=16 (1 planes) 8x40");
}

// Expected samples of a chain, from the imaging library's operations in the chain's order.
std::vector<uint16_t> Corrected(const std::string& correct, int32_t width, FilmColor film, double gamma, bool shifted) {
  std::vector<uint16_t> s = StandinPlanes(0, width, 40, 3);
  // Film density is the first step of every chain except "none"; "density" stops here.
  if (correct != "none") ColorCorrection::ApplyFilmColor(s.data(), width, 40, film);
  if (correct == "wb") ColorCorrection::AutoWhiteBalance(s.data(), width, 40);
  // "kodak" balances by gray world, then applies the tone curve, then stretches to the full 16-bit
  // range, in that order.
  if (correct == "kodak") {
    ColorCorrection::GrayWorldWhiteBalance(s.data(), width, 40);
    ColorCorrection::ApplyToneCurve(s.data(), width, 40);
    ColorCorrection::StretchTo16Bit(s.data(), width, 40);
  }
  // A gamma of 0 means none is applied. This covers the cases whose gamma the server ignores: 10,
  // 0.01 and not a number.
  if (gamma > 0) {
    if (shifted) {
      // The product is computed in int after promotion, so it saturates rather than wrapping. For
      // example, 16858 × 4 = 67432 becomes 65535.
      for (uint16_t& v : s) v = static_cast<uint16_t>(std::min(v * 4, 65535));
    }
    ColorCorrection::ApplyGamma(s.data(), width, 40, gamma);
  }
  return s;
}

// Chain names the expected steps. Film is the settings value cast to FilmColor. ShiftedBeforeGamma
// asks for × 4 before gamma, which the cases show for density and for shift=1 with no chain, but
// not for wb.
struct ChainCase {
  const char* Name;
  const char* Query;
  const char* Chain;  // "none", "density", "wb", "kodak"
  int32_t Film;
  double Gamma;  // applied (0: none)
  bool ShiftedBeforeGamma;
};

std::ostream& operator<<(std::ostream& out, const ChainCase& c) { return out << c.Name; }

class TileChainTest : public TileRouteTest, public ::testing::WithParamInterface<ChainCase> {};

// The chain runs on 300 columns with the film taken from settings_. The body, read back from
// little-endian bytes, must equal the library's own result step for step.
TEST_P(TileChainTest, RawCarriesTheCorrectedSamples) {
  const ChainCase& c = GetParam();
  settings_.Film = c.Film;
  Prepare();
  TestSupport::ConsoleCapture quiet;
  const MemoryStream reply = Get(std::string("/raw-tile?width=300&") + c.Query);
  ASSERT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK") << reply.Body();
  EXPECT_EQ(FromLittleEndian(reply.Body()),
            Corrected(c.Chain, 300, static_cast<FilmColor>(c.Film), c.Gamma, c.ShiftedBeforeGamma));
  ExpectEveryLendTakenBack();
}

// Case matters: "DENSITY" is no chain, and neither is an empty or "none" value. Film 77, which is
// not a listed film, must give the same samples as passing 77 to the library.
INSTANTIATE_TEST_SUITE_P(
    Chains, TileChainTest,
    ::testing::Values(ChainCase{"None", "correct=", "none", 1, 0, false},
                      ChainCase{"UpperCaseIsNoChain", "correct=DENSITY", "none", 1, 0, false},
                      ChainCase{"NoneIsNoChain", "correct=none", "none", 1, 0, false},
                      ChainCase{"DensityNegative", "correct=density", "density", 1, 0, false},
                      ChainCase{"DensityReversal", "correct=density", "density", 2, 0, false},
                      ChainCase{"DensityBlackWhite", "correct=density", "density", 4, 0, false},
                      ChainCase{"DensityChromogenic", "correct=density", "density", 8, 0, false},
                      ChainCase{"DensityUnknownFilmIsNegative", "correct=density", "density", 77, 0, false},
                      ChainCase{"WhiteBalance", "correct=wb", "wb", 1, 0, false},
                      ChainCase{"Kodak", "correct=kodak", "kodak", 2, 0, false},
                      ChainCase{"DensityGamma", "correct=density&gamma=2.2", "density", 1, 2.2, true},
                      // Black-and-white reaches 16858: times 4 saturates instead of wrapping.
                      ChainCase{"BlackWhiteGamma", "correct=density&gamma=0.5", "density", 4, 0.5, true},
                      ChainCase{"WhiteBalanceGamma", "correct=wb&gamma=1.8", "wb", 1, 1.8, false},
                      ChainCase{"GammaWithoutChainShifted", "gamma=2&shift=1", "none", 1, 2, true},
                      ChainCase{"GammaWithoutChain", "gamma=2", "none", 1, 2, false},
                      ChainCase{"GammaTen", "correct=density&gamma=10", "density", 1, 0, false},
                      ChainCase{"GammaTiny", "correct=density&gamma=0.01", "density", 1, 0, false},
                      ChainCase{"GammaNotANumber", "correct=density&gamma=abc", "density", 1, 0, false}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.Name); });

// kodak8 renders the same window a second time at 8 bits (fmt=1, ctrl 0xCB0, 24 bpp). It builds
// transfer curves mapping the density samples onto that rendering and applies them.
TEST_F(TileRouteTest, GuidedCurvesLearnFromTheVendorsRendering) {
  Prepare();
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get("/raw-tile?left=40&width=200&correct=kodak8");
  ASSERT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  // The reference: the stand-in's 8-bit planes of the same window.
  std::vector<uint16_t> working = StandinPlanes(40, 200, 40, 3);
  ColorCorrection::ApplyFilmColor(working.data(), 200, 40, FilmColor::ColorNegative);
  std::vector<uint8_t> reference;
  for (uint16_t v : StandinPlanes(40, 200, 40, 3)) reference.push_back(static_cast<uint8_t>(v >> 6));
  const auto curves = TransferCurves::BuildCurves(working.data(), reference.data(), reference.size(), 200, 40);
  TransferCurves::ApplyCurves(working.data(), 200, 40, curves);
  EXPECT_EQ(FromLittleEndian(reply.Body()), working);
  EXPECT_TRUE(console.Contains("[SERV] Building Kodak-guided transfer curves (Approach B)"));
  EXPECT_TRUE(console.Contains("[SERV] kodak8: ClientMemoryBufferAdd -> 0x00000000"));
  EXPECT_TRUE(console.Contains("[SERV] kodak8: SaveToClientMemory(fmt=1, ctrl=0xCB0) -> 0x00000000"));
  EXPECT_TRUE(console.Contains("[SERV] kodak8 ref: hdr=16 h=200 w=40 bpp=24"));
  EXPECT_TRUE(console.Contains("[SERV] kodak8: Transfer curves applied successfully"));
  // The first save renders the window and the second the reference. The reference's seventh
  // argument 1 is the fmt the console line shows.
  const auto saves = vendor_.Journal().CallsOf("SaveToClientMemory");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].Args, (std::vector<int64_t>{0, 0xCB0, 200, 40, 0, 2, 1, 0}));
  ExpectEveryLendTakenBack();
}

// Failure names the vendor call made to fail and its result; Line is the console line that must
// come before the fallback.
struct GuidedFailureCase {
  const char* Name;
  StandinFailure Failure;
  StandinLie Lie;
  std::string Line;  // logged before the fallback
};

std::ostream& operator<<(std::ostream& out, const GuidedFailureCase& c) { return out << c.Name; }

class GuidedFallbackTest : public TileRouteTest, public ::testing::WithParamInterface<GuidedFailureCase> {};

// When the curves cannot be built, guided16 must still answer 200, with the fixed Kodak chain on a
// color negative and no gamma.
TEST_P(GuidedFallbackTest, FallsBackToTheFixedBalance) {
  Prepare();
  vendor_.Config().Failures.push_back(GetParam().Failure);
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get("/raw-tile?width=300&correct=guided16");
  ASSERT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(FromLittleEndian(reply.Body()), Corrected("kodak", 300, FilmColor::ColorNegative, 0, false));
  EXPECT_TRUE(console.Contains(GetParam().Line)) << console.All();
  EXPECT_TRUE(console.Contains("[SERV] Curve building failed, falling back to Kodak WB"));
  ExpectEveryLendTakenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GuidedFallbackTest,
    ::testing::Values(GuidedFailureCase{"LendingRefused",
                                        {"ClientMemoryBufferAdd", 2, static_cast<VendorResult>(0x8007000E)},
                                        StandinLie::None,
                                        "[SERV] kodak8: ClientMemoryBufferAdd -> 0x8007000E"},
                      GuidedFailureCase{"RenderingRefused",
                                        {"SaveToClientMemory", 2, static_cast<VendorResult>(0x80004005)},
                                        StandinLie::None,
                                        "[SERV] kodak8: SaveToClientMemory(fmt=1, ctrl=0xCB0) -> 0x80004005"},
                      GuidedFailureCase{"LastErrorAsked",
                                        {"SaveToClientMemory", 2, static_cast<VendorResult>(0x80004005)},
                                        StandinLie::None,
                                        "[SERV] kodak8: SaveToClientMemory failed, lastError=0x00000000"}),
    [](const ::testing::TestParamInfo<GuidedFailureCase>& info) { return std::string(info.param.Name); });

// How many holds this thread has on the save-group lock: given up one by one until another thread can take the
// lock, then taken again.
int HoldsOnTheGroupLock() {
  // This counts how deep the calling thread holds the recursive lock. A try_lock from the same
  // thread would always succeed, so the probe runs on another thread.
  std::recursive_mutex& group = ComBridge::SaveGroupMutex();
  const auto freeForOthers = [&] {
    // launch::async forces a new thread. get() waits until the probe's unique_lock has released
    // the lock again, so the probe never keeps it.
    return std::async(std::launch::async, [&] {
             std::unique_lock<std::recursive_mutex> probe(group, std::try_to_lock);
             return probe.owns_lock();
           }).get();
  };
  int holds = 0;
  // Two holds, for example: the probe fails, one unlock; it fails again, a second unlock; it
  // succeeds, so holds is 2 and both are taken again.
  while (!freeForOthers()) {
    group.unlock();
    ++holds;
  }
  for (int i = 0; i < holds; ++i) group.lock();
  return holds;
}

// The reference's rendering fails, so the reference block is taken back on the failure path. A
// callback records, at each lending call, how deep the group lock is held.
TEST_F(TileRouteTest, RefusedReferenceIsTakenBackBeforeTheGroupLockGoes) {
  // Another thread may release or re-prepare the group as soon as the lock is free: by then nothing may be lent.
  // Taking back adds a hold of its own, so it must find every hold of the lending still there and one more.
  Prepare();
  vendor_.Config().Failures.push_back({"SaveToClientMemory", 2, static_cast<VendorResult>(0x80004005)});
  std::vector<std::pair<std::string, int>> holds;
  vendor_.Config().WhileLending = [&](const char* method) { holds.emplace_back(method, HoldsOnTheGroupLock()); };
  TestSupport::ConsoleCapture console;
  ASSERT_EQ(Get("/raw-tile?width=300&correct=guided16").StatusLine(), "HTTP/1.0 200 OK");
  // The callback is cleared so that no later vendor call reaches the local vector once it is gone.
  vendor_.Config().WhileLending = nullptr;
  ASSERT_TRUE(console.Contains("[SERV] kodak8: SaveToClientMemory(fmt=1, ctrl=0xCB0) -> 0x80004005"));
  // Entries 2 and 3 are the reference's lend and take-back. The take-back must run at one more
  // hold than the lend, so the lending's holds are still there.
  ASSERT_EQ(holds.size(), 4u) << "the window's block and the reference's, each lent and taken back";
  EXPECT_EQ(holds[2].first, "ClientMemoryBufferAdd");
  EXPECT_EQ(holds[3].first, "ClientMemoryBufferClear");
  EXPECT_EQ(holds[3].second, holds[2].second + 1);
  ExpectEveryLendTakenBack();
}

// With the default 3000-column window, the body runs to 3000 × 40 × 3 × 2 = 720000 bytes, so the
// stream goes away mid-body. The StreamError must escape HandleClient on each route, and every
// block must still be taken back.
TEST_F(TileRouteTest, ClientGoneMidStream) {
  Prepare();
  TestSupport::ConsoleCapture quiet;
  for (const char* url : {"/raw-tile", "/raw-tile?correct=density", "/tile"}) {
    MemoryStream stream("GET " + std::string(url) + " HTTP/1.0\r\n\r\n");
    stream.GoAwayAfter(70000);
    EXPECT_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1)), StreamError) << url;
  }
  ExpectEveryLendTakenBack();
}

// With 100000 rows, the default window is refused as std::length_error before anything is lent or
// written.
TEST_F(TileRouteTest, WindowBeyondTwoGigabytesEndsTheRequest) {
  vendor_.Config().StripHeight = 100000;
  Prepare();
  MemoryStream stream("GET /tile HTTP/1.0\r\n\r\n");
  EXPECT_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1)), std::length_error);
  EXPECT_EQ(stream.Output(), "");
  EXPECT_TRUE(vendor_.Journal().CallsOf("ClientMemoryBufferAdd").empty());
}

}  // namespace
