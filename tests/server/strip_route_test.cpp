// "/strip" against the stand-in vendor server, the archive read back by Python's tarfile and GNU tar.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "server/tar_writer.h"
#include "base/path_text.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/server/save_group_fixture.h"
#include "tests/server/tile_test_support.h"

namespace {

using TiffTest::Quote;
using TiffTest::RunCommand;

// Big-endian bytes of samples, as the archive's tiles hold them.
std::string BigEndianBytes(const std::vector<uint16_t>& samples) {
  // Two bytes per sample, high byte first: a sample of 0x1234 becomes the bytes 0x12 then 0x34.
  std::string bytes(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<char>(samples[i] >> 8);
    bytes[2 * i + 1] = static_cast<char>(samples[i] & 0xFF);
  }
  return bytes;
}

class StripRouteTest : public SaveGroupFixture {
 protected:
  // Writes the reply's archive, has Python's tarfile and GNU tar read it; returns tarfile's description.
  nlohmann::json ReadArchive(const MemoryStream& reply) {
    // The body alone is the tar archive; the HTTP header is left out.
    const std::string body = reply.Body();
    const std::string archive = folder_.File("strip.tar");
    TiffTest::WriteBytes(archive, std::vector<uint8_t>(body.begin(), body.end()));
    std::filesystem::create_directories(PathFromUtf8(folder_.File("py")));
    std::filesystem::create_directories(PathFromUtf8(folder_.File("gnu")));
    // TAR_ORACLE names the Python script; it extracts into py/ and prints a JSON description of
    // the archive, parsed at the end.
    const auto python = RunCommand("/usr/bin/python3 " + Quote(std::getenv("TAR_ORACLE")) + " " + Quote(archive) + " " +
                                   Quote(folder_.File("py")));
    EXPECT_EQ(python.exitCode, 0) << python.output;
    // GNU tar extracts the same archive into gnu/, so Member can compare the two extractions byte
    // for byte.
    const auto gnu = RunCommand("/bin/tar -xf " + Quote(archive) + " -C " + Quote(folder_.File("gnu")));
    EXPECT_EQ(gnu.exitCode, 0) << gnu.output;
    const auto listing = RunCommand("/bin/tar -tvf " + Quote(archive));
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    // tar -tvf lists without extracting; a "warning" in its output fails the test even when its
    // exit status is 0.
    EXPECT_EQ(listing.output.find("warning"), std::string::npos) << listing.output;
    // When the script fails, its output is not parsed and an empty object comes back.
    return python.exitCode == 0 ? nlohmann::json::parse(python.output) : nlohmann::json::object();
  }
  // A member as both tools extracted it; they must agree.
  std::string Member(const std::string& name) {
    // Both extractions must hold the same bytes for the member; the Python copy is returned.
    const std::vector<uint8_t> py = TiffTest::ReadBytes(folder_.File("py/" + name));
    const std::vector<uint8_t> gnu = TiffTest::ReadBytes(folder_.File("gnu/" + name));
    EXPECT_TRUE(py == gnu) << name;
    return std::string(py.begin(), py.end());
  }

  TestSupport::TempFolder folder_;
};

TEST_F(StripRouteTest, ArchiveOfThreeTiles) {
  // 7000 columns at the default step of 3000 give tiles at 0, 3000 and 6000, the last 1000 wide:
  // three tiles, as X-Tile-Count says.
  vendor_.Config().StripLength = 7000;
  vendor_.Config().PictureCount = 2;
  Prepare();
  TestSupport::ConsoleCapture console;
  // Taken before the request, so each member's mtime can be compared with it, allowing 5 s either
  // way.
  const auto before = std::chrono::system_clock::now();
  const MemoryStream reply = Get("/strip");
  EXPECT_EQ(reply.Header(),
            "HTTP/1.0 200 OK\r\nContent-Type: application/x-tar\r\nX-Tile-Count: 3\r\nX-Strip-Length: 7000\r\n"
            "X-Strip-Height: 40\r\nX-Step: 3000\r\nConnection: close\r\n\r\n");
  const nlohmann::json archive = ReadArchive(reply);
  // Member names carry the index, the left column and the width: tile 2 starts at 6000 and is 1000
  // wide.
  const std::vector<std::string> names = {"manifest.json", "tile_000_L0_W3000.raw", "tile_001_L3000_W3000.raw",
                                          "tile_002_L6000_W1000.raw"};
  ASSERT_EQ(archive["members"].size(), names.size());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& m = archive["members"][i];
    EXPECT_EQ(m["name"], names[i]);
    // 0644 is an octal literal, the usual rw-r--r-- mode.
    EXPECT_EQ(m["mode"], 0644);
    EXPECT_EQ(m["uid"], 0);
    EXPECT_EQ(m["gid"], 0);
    EXPECT_EQ(m["type"], "0");
    EXPECT_EQ(m["uname"], "");
    EXPECT_NEAR(m["mtime"].get<int64_t>(), now, 5);
  }
  // The ustar magic with its NUL and version "00", eight bytes in all; the literal is split so
  // "\0" and "00" cannot merge into one octal escape.
  EXPECT_EQ(archive["magic"], std::string("ustar\0"
                                          "00",
                                          8));
  // Bytes 6 and 7 of the checksum field must be two spaces.
  EXPECT_EQ(archive["checksumField"].get<std::string>().substr(6), "  ");
  // A tar archive ends with two 512-byte blocks of zeros.
  EXPECT_TRUE(archive["endsWithTwoZeroBlocks"]);

  const nlohmann::json manifest = nlohmann::json::parse(Member("manifest.json"));
  // The manifest's key order up to the first picture is fixed, so its text is compared as a
  // prefix; the parsed form checks the picture count.
  EXPECT_EQ(Member("manifest.json")
                .rfind("{\"height\":40,\"length\":7000,\"step\":3000,\"tileCount\":3,\"ctrl\":\"0xC80\","
                       "\"format\":\"planar_16_be\",\"planes\":\"RGB\",\"depth\":16,\"picCount\":2,"
                       "\"pictures\":[{\"index\":0,",
                       0),
            0u);
  EXPECT_EQ(manifest["pictures"].size(), 2u);
  EXPECT_TRUE(Member(names[1]) == BigEndianBytes(StandinPlanes(0, 3000, 40, 3)));
  EXPECT_TRUE(Member(names[2]) == BigEndianBytes(StandinPlanes(3000, 3000, 40, 3)));
  EXPECT_TRUE(Member(names[3]) == BigEndianBytes(StandinPlanes(6000, 1000, 40, 3)));
  EXPECT_TRUE(console.Contains("[SERV] /strip: length=7000 step=3000 tiles=3 ctrl=0xC80"));
  EXPECT_TRUE(console.Contains("[SERV] /strip tile 2/3: left=6000 width=1000"));
  EXPECT_TRUE(console.Contains("[SERV] /strip complete: 3 tiles"));
  // Every block the server lent to the vendor during the route must have been taken back.
  ExpectEveryLendTakenBack();
}

// A strip length, the query given to /strip, and the tile names expected after the manifest.
struct StepCase {
  const char* Name;
  int32_t Length;
  const char* Query;
  std::vector<std::string> Tiles;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c) { return out << c.Name; }

class StripStepTest : public StripRouteTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StripStepTest, CutsTheStripIntoTiles) {
  vendor_.Config().StripLength = GetParam().Length;
  // A height of 4 keeps these archives small.
  vendor_.Config().StripHeight = 4;
  Prepare();
  TestSupport::ConsoleCapture quiet;
  const MemoryStream reply = Get(std::string("/strip") + GetParam().Query);
  EXPECT_NE(reply.Header().find("X-Tile-Count: " + std::to_string(GetParam().Tiles.size()) + "\r\n"),
            std::string::npos);
  const nlohmann::json archive = ReadArchive(reply);
  // One member more than tiles: the manifest comes first.
  ASSERT_EQ(archive["members"].size(), GetParam().Tiles.size() + 1);
  for (size_t i = 0; i < GetParam().Tiles.size(); ++i)
    EXPECT_EQ(archive["members"][i + 1]["name"], GetParam().Tiles[i]);
}

// step=0 and step=x fall back to the default 3000, so 3001 columns leave a last tile 1 wide;
// length 0 gives the manifest alone; 10 at step 4 gives widths 4, 4 and 2.
INSTANTIATE_TEST_SUITE_P(
    Steps, StripStepTest,
    ::testing::Values(
        StepCase{"OneTile", 7000, "?step=7000", {"tile_000_L0_W7000.raw"}},
        StepCase{"StepZeroIsDefault", 3001, "?step=0", {"tile_000_L0_W3000.raw", "tile_001_L3000_W1.raw"}},
        StepCase{"StepNotANumberIsDefault", 3000, "?step=x", {"tile_000_L0_W3000.raw"}},
        StepCase{"EmptyStrip", 0, "", {}},
        StepCase{"Uneven", 10, "?step=4", {"tile_000_L0_W4.raw", "tile_001_L4_W4.raw", "tile_002_L8_W2.raw"}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.Name); });

// Step 1 over 1001 columns gives 1001 tiles; the index is three digits up to 999 and widens to
// four at 1000. Member 1000 is tile 999 because member 0 is the manifest.
TEST_F(StripRouteTest, FourDigitTileNumbers) {
  vendor_.Config().StripLength = 1001;
  vendor_.Config().StripHeight = 2;
  Prepare();
  TestSupport::ConsoleCapture quiet;
  const nlohmann::json archive = ReadArchive(Get("/strip?step=1"));
  ASSERT_EQ(archive["members"].size(), 1002u);
  EXPECT_EQ(archive["members"][1000]["name"], "tile_999_L999_W1.raw");
  EXPECT_EQ(archive["members"][1001]["name"], "tile_1000_L1000_W1.raw");
}

struct CutCase {
  const char* Name;
  StandinFailure Failure;
  StandinLie Lie;
  std::string Line;
};

std::ostream& operator<<(std::ostream& out, const CutCase& c) { return out << c.Name; }

class StripCutTest : public StripRouteTest, public ::testing::WithParamInterface<CutCase> {};

// A failure or a lying header ends the tile loop early, yet the reply keeps its announced tile
// count and the archive still ends with its zero blocks.
TEST_P(StripCutTest, EndsTheLoopButClosesTheArchive) {
  vendor_.Config().StripLength = 7000;
  vendor_.Config().Lie = GetParam().Lie;
  Prepare();
  // Added only after Prepare, so the failure hits the route's calls and not the preparation.
  vendor_.Config().Failures.push_back(GetParam().Failure);
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get("/strip");
  EXPECT_NE(reply.Header().find("X-Tile-Count: 3\r\n"), std::string::npos);
  const nlohmann::json archive = ReadArchive(reply);
  // Without a lie, tile 0 is written before the failure cuts the loop; a lying header spoils tile
  // 0 itself, leaving the manifest alone.
  const size_t tiles = GetParam().Lie == StandinLie::None ? 1 : 0;
  EXPECT_EQ(archive["members"].size(), 1 + tiles);
  EXPECT_TRUE(archive["endsWithTwoZeroBlocks"]);
  EXPECT_TRUE(console.Contains(GetParam().Line)) << console.All();
  // The completion line still reports the 3 tiles announced, not the number written.
  EXPECT_TRUE(console.Contains("[SERV] /strip complete: 3 tiles"));
  ExpectEveryLendTakenBack();
}

INSTANTIATE_TEST_SUITE_P(Cuts, StripCutTest,
                         ::testing::Values(CutCase{"FramingRefused",
                                                   {"PutPictureFramingUserInfo", 2,
                                                    static_cast<VendorResult>(0x80004005)},
                                                   StandinLie::None,
                                                   "[SERV] PutPictureFramingUserInfo failed: 0x80004005"},
                                           CutCase{"LendingRefused",
                                                   {"ClientMemoryBufferAdd", 2, static_cast<VendorResult>(0x8007000E)},
                                                   StandinLie::None,
                                                   "[SERV] BufferAdd failed: 0x8007000E"},
                                           CutCase{"RenderingRefused",
                                                   {"SaveToClientMemory", 2, static_cast<VendorResult>(0x80004005)},
                                                   StandinLie::None,
                                                   "[SERV] SaveToClientMemory failed: 0x80004005"},
                                           CutCase{"LyingHeader",
                                                   {"", 0, 0},
                                                   StandinLie::HeightBeyond,
                                                   "[SERV] /strip tile 0: Bad vendor buffer header: "
                                                   "hdr=16 width=3000 height=97 bpp=48 for a window "
                                                   "of 3000x40 in a block of 1025552 bytes"}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.Name); });

TEST_F(StripRouteTest, ClientGoneMidStream) {
  vendor_.Config().StripLength = 7000;
  Prepare();
  TestSupport::ConsoleCapture quiet;
  MemoryStream stream("GET /strip HTTP/1.0\r\n\r\n");
  // One 3000×40 tile of 3 planes at 2 bytes is 3000·40·3·2 = 720000 bytes, so cutting off at
  // 800000 lands in the second tile.
  stream.GoAwayAfter(800000);  // inside the second tile
  EXPECT_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1)), StreamError);
  // Two blocks were lent, the second for the tile in flight, and both must come back although the
  // client vanished.
  EXPECT_EQ(vendor_.Journal().CallsOf("ClientMemoryBufferAdd").size(), 2u);
  ExpectEveryLendTakenBack();
}

TEST_F(StripRouteTest, InfraredTilesCarryFourPlanes) {
  vendor_.Config().StripLength = 50;
  // With the infrared plane, each tile carries 4 planes instead of 3.
  vendor_.Config().InfraredPlane = true;
  Prepare();
  TestSupport::ConsoleCapture quiet;
  const nlohmann::json archive = ReadArchive(Get("/strip"));
  ASSERT_EQ(archive["members"].size(), 2u);
  EXPECT_TRUE(Member("tile_000_L0_W50.raw") == BigEndianBytes(StandinPlanes(0, 50, 40, 4)));
}

TEST(TarWriter, OctalFieldsAndPadding) {
  // ToOctal(width, value) writes value in octal, zero-padded to width: 18000000 is 104524200 in
  // octal, padded to 11 digits.
  EXPECT_EQ(ScanServer::ToOctal(11, 18000000), "00104524200");
  EXPECT_EQ(ScanServer::ToOctal(6, 0), "000000");
  // 01234 is octal; only its three low digits fit.
  EXPECT_EQ(ScanServer::ToOctal(3, 01234), "234") << "digits beyond the width are dropped";
  // Data is padded to whole 512-byte blocks: 1000 bytes need 24 more to reach 1024, 1 byte needs
  // 511, and sizes 0 and 1024 need none.
  for (const auto& [size, padding] : std::vector<std::pair<int64_t, size_t>>{{1000, 24}, {1024, 0}, {0, 0}, {1, 511}}) {
    MemoryStream stream;
    const std::string bytes(static_cast<size_t>(size), 'x');
    ScanServer::WriteTarEntry(stream, "e", reinterpret_cast<const uint8_t*>(bytes.data()), size);
    EXPECT_EQ(stream.Output().size(), 512 + size + padding) << size;
    // The size field at offset 124 holds 11 octal digits and a NUL.
    EXPECT_EQ(stream.Output().substr(124, 12), ScanServer::ToOctal(11, size) + std::string(1, '\0'));
  }
  MemoryStream longName;
  // A 120-character name is cut to the 100-byte name field, so the mode field begins right at
  // offset 100.
  ScanServer::WriteTarHeader(longName, std::string(120, 'n'), 5);
  EXPECT_EQ(longName.Output().substr(0, 100), std::string(100, 'n'));
  EXPECT_EQ(longName.Output()[100], '0') << "the mode follows the full name field";
}

}  // namespace
