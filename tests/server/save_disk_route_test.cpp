// "/save-disk" against the stand-in vendor server: the names and values the vendor receives, the wait for its file
// however it writes it, the report and the download, and its refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/decimal_text.h"
#include "base/json_text.h"
#include "tests/server/diagnostic_fixture.h"

namespace {

// Each byte as two upper-case hexadecimal digits and a blank.
std::string HexBytes(const std::string& bytes) {
  // Each byte is split into its high half (ch >> 4) and its low half (ch & 15), and each half
  // picks a digit from the table. For example, 'A' (65) gives 65 >> 4 = 4 and 65 & 15 = 1, so the
  // output is "41 ".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // The loop variable is unsigned char so that bytes above 127 give indexes from 0 to 15. With a
  // signed char, the shift could produce a negative index.
  for (const unsigned char ch : bytes) hex += std::string{kDigits[ch >> 4], kDigits[ch & 15], ' '};
  return hex;
}

class SaveDiskTest : public DiagnosticFixture {
 protected:
  std::vector<int64_t> LastSaveArgs() const { return vendor_.Journal().CallsOf("SaveToDisk").back().Args; }
  // Reads the path passed to the newest SaveToDisk call. The tests expect it to be the folder plus
  // the base name, with no extension.
  std::string LastSavePath() const { return vendor_.Journal().CallsOf("SaveToDisk").back().Text; }
  // What the stand-in writes for the window at the default strip height.
  std::string StandinFile(int32_t format, int32_t left, int32_t width) {
    // The window always starts at row 0 and is 40 rows high. That is why the framing checks below
    // expect a bottom of 39.
    return StandinDiskFile(vendor_.Config(), 0, format, left, 0, width, 40);
  }
  // Builds the exact report text, with keys in a fixed order and no blanks, so it can be compared
  // byte for byte. Only the path is escaped, because it is the one part that can hold quotes or
  // backslashes.
  std::string Report(bool saved, const std::string& name, size_t bytes, int32_t fmt, const std::string& ext) const {
    return std::string("{\"saved\":") + (saved ? "true" : "false") + ",\"path\":\"" + EscapeJsonText(Folder() + name) +
           "\",\"bytes\":" + std::to_string(bytes) + ",\"fmt\":" + std::to_string(fmt) + ",\"ext\":\"" + ext + "\"}";
  }
};

// One query and everything it should lead to. BaseName and Width hold the values after the route
// has corrected them. Control is the control word the vendor receives, and ControlLog is how the
// log prints it.
struct SaveCase {
  const char* Name;
  const char* Query;
  const char* BaseName;
  const char* Extension;
  int32_t Format;
  int32_t Left;
  int32_t Width;
  int32_t Control;
  const char* ControlLog;
};

// Lets gtest name each parameterised case by its Name in test names and failure messages.
std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.Name; }

class SaveDiskCaseTest : public SaveDiskTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveDiskCaseTest, SavesTheWindowAndReportsTheFile) {
  const SaveCase& c = GetParam();
  Prepare();
  TestSupport::ConsoleCapture console;
  // An empty Query takes every default: fmt 0, left 0, width 3000 and control 3200.
  const MemoryStream reply = Get(std::string("/save-disk") + c.Query);
  // The base name repeats the values actually used. In TiffNearTheEnd, width 3000 from left 6000
  // on the 6200-column strip is cut to 6200 - 6000 = 200, giving "save_fmt2_L6000_W200". Negative
  // or unparsed left and width fall back to 0 and 3000. Format codes 9 and -1 are passed on to the
  // vendor and saved as "bin".
  const std::string name = std::string(c.BaseName) + "." + c.Extension;
  const std::string file = StandinFile(c.Format, c.Left, c.Width);

  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.Body(), Report(true, name, file.size(), c.Format, c.Extension));
  // The right edge is inclusive: Left + Width - 1. For TiffNearTheEnd that is 6000 + 200 - 1 =
  // 6199, the last column of the strip.
  EXPECT_EQ(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").back().Args,
            (std::vector<int64_t>{0, c.Left, 0, c.Left + c.Width - 1, 39}));
  // Only the control word (second), the width (third) and the format (seventh) change from case to
  // case. The height is always 40, and the other values are the same in every case.
  EXPECT_EQ(LastSaveArgs(), (std::vector<int64_t>{0, c.Control, c.Width, 40, 0, 2, c.Format, 95, 0, 0}));
  EXPECT_EQ(LastSavePath(), Folder() + c.BaseName);
  EXPECT_EQ(FileBytes(name), file);
  EXPECT_TRUE(console.Contains("[SERV] /save-disk PutPictureFramingUserInfo(L=" + std::to_string(c.Left) +
                               ", R=" + std::to_string(c.Left + c.Width - 1) + ") -> 0x00000000"))
      << console.All();
  // The log prints the control word in hexadecimal with no leading zeros: 3200 appears as 0xC80,
  // 496 as 0x1F0, and an unparsed value as 0x0.
  EXPECT_TRUE(console.Contains("[SERV] SaveToDisk(0, " + Folder() + c.BaseName + ", ctrl=" + c.ControlLog + ", " +
                               std::to_string(c.Width) + "x40, fmt=" + std::to_string(c.Format) + ")"))
      << console.All();
  EXPECT_TRUE(console.Contains("[SERV] SaveToDisk -> 0x00000000"));
  // Exactly one "wrote" line must appear, so a request that logs a file twice fails the check.
  EXPECT_EQ(console.CountStartingWith("[SERV] SaveToDisk wrote " + Folder() + name + " ("), 1u);
  // The first bytes of the file, as hexadecimal pairs each followed by a blank.
  EXPECT_TRUE(console.Contains("[SERV] File header: " + HexBytes(file.substr(0, 64))))
      << console.All();
}

// Strip 6200 columns long (the stand-in's default).
INSTANTIATE_TEST_SUITE_P(
    Parameters, SaveDiskCaseTest,
    ::testing::Values(SaveCase{"Defaults", "", "save_fmt0_L0_W3000", "jpg", 0, 0, 3000, 3200, "0xC80"},
                      SaveCase{"Bitmap", "?fmt=1&left=0&width=3000", "save_fmt1_L0_W3000", "bmp", 1, 0, 3000, 3200,
                               "0xC80"},
                      SaveCase{"TiffNearTheEnd", "?fmt=2&left=6000&width=3000", "save_fmt2_L6000_W200", "tif", 2, 6000,
                               200, 3200, "0xC80"},
                      SaveCase{"UnknownCodePassedOn", "?fmt=9", "save_fmt9_L0_W3000", "bin", 9, 0, 3000, 3200, "0xC80"},
                      SaveCase{"NegativeCode", "?fmt=-1", "save_fmt-1_L0_W3000", "bin", -1, 0, 3000, 3200, "0xC80"},
                      SaveCase{"UnparsedValuesAreZero", "?fmt=abc&width=abc", "save_fmt0_L0_W3000", "jpg", 0, 0, 3000,
                               3200, "0xC80"},
                      SaveCase{"NegativeLeftAndWidth", "?left=-20&width=-5&fmt=5", "save_fmt5_L0_W3000", "raw", 5, 0,
                               3000, 3200, "0xC80"},
                      SaveCase{"HexControl", "?ctrl=0x1F0&fmt=3", "save_fmt3_L0_W3000", "exif", 3, 0, 3000, 496,
                               "0x1F0"},
                      SaveCase{"UnparsedControl", "?ctrl=abc&fmt=4&width=10", "save_fmt4_L0_W10", "bin", 4, 0, 10, 0,
                               "0x0"}));

struct DownloadCase {
  int32_t Format;
  const char* Extension;
  const char* ContentType;
};

class SaveDiskDownloadTest : public SaveDiskTest, public ::testing::WithParamInterface<DownloadCase> {};

// With download=1 the body is the saved file itself instead of the JSON report.
TEST_P(SaveDiskDownloadTest, SendsTheFileByteForByte) {
  const DownloadCase& c = GetParam();
  Prepare();
  TestSupport::ConsoleCapture console;
  // The width of 500 keeps every format's file small, so the body can be compared in full.
  const MemoryStream reply = Get("/save-disk?download=1&width=500&fmt=" + std::to_string(c.Format));
  const std::string name = "save_fmt" + std::to_string(c.Format) + "_L0_W500." + c.Extension;
  const std::string file = FileBytes(name);
  // ASSERT stops the test here, so a wrong file is not also reported as a wrong header and a wrong
  // body.
  ASSERT_EQ(file, StandinFile(c.Format, 0, 500));
  // X-Path carries the path as it is; only the JSON report escapes it.
  EXPECT_EQ(reply.Header(), "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(c.ContentType) + "\r\nContent-Length: " +
                                std::to_string(file.size()) + "\r\nX-Path: " + Folder() + name +
                                "\r\nConnection: close\r\n\r\n");
  // EXPECT_TRUE on == keeps gtest from printing two binary files when they differ.
  EXPECT_TRUE(reply.Body() == file);
  // The byte count in this log line is formatted with GroupedDecimal, the same helper the test
  // uses to build the expected text.
  EXPECT_TRUE(console.Contains("[SERV] Served " + GroupedDecimal(file.size()) + " bytes of " + Folder() + name)) << console.All();
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveDiskDownloadTest,
                         ::testing::Values(DownloadCase{0, "jpg", "image/jpeg"}, DownloadCase{1, "bmp", "image/bmp"},
                                           DownloadCase{2, "tif", "image/tiff"},
                                           DownloadCase{3, "exif", "application/octet-stream"},
                                           DownloadCase{4, "bin", "application/octet-stream"},
                                           DownloadCase{5, "raw", "application/octet-stream"},
                                           DownloadCase{7, "bin", "application/octet-stream"}));

// A client that goes away while the file goes out (too slow, or reset) has had the one reply, cut where it went;
// nothing more is written to it, and the log names the failed send, not a failed read.
TEST_F(SaveDiskTest, AFailedSendEndsTheReplyAndIsLoggedAsASend) {
  Prepare();
  const std::string name = "save_fmt0_L0_W500.jpg";
  const std::string file = StandinFile(0, 0, 500);
  // The complete reply a client that stayed would receive. Each cut takes a prefix of it.
  const std::string whole = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                            std::to_string(file.size()) + "\r\nX-Path: " + Folder() + name +
                            "\r\nConnection: close\r\n\r\n" + file;
  // Gone within the header, and within the file.
  for (const size_t cut : {size_t{10}, whole.size() / 2}) {
    // Labels any failure with the cut position, since both positions run in the same test.
    SCOPED_TRACE(cut);
    TestSupport::ConsoleCapture console;
    MemoryStream stream("GET /save-disk?download=1&width=500 HTTP/1.0\r\n\r\n");
    // Only the first cut bytes reach the stream. The checks below demand exactly that prefix and a
    // single failed write, so the server must stop writing after its first failure.
    stream.GoAwayAfter(cut);
    // The failed send is handled inside HandleClient, so it does not surface as an exception.
    EXPECT_NO_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1)));
    EXPECT_TRUE(stream.Output() == whole.substr(0, cut));
    EXPECT_EQ(stream.FailedWrites(), 1);
    EXPECT_EQ(console.CountStartingWith("[SERV] Failed to send " + Folder() + name + ": write failed"), 1u)
        << console.All();
    // The file read itself succeeded, so the failure is logged as a failed send, never as a failed
    // read.
    EXPECT_EQ(console.CountStartingWith("[SERV] Failed to read file"), 0u) << console.All();
    // No "Served" line appears, because the download never finished.
    EXPECT_EQ(console.CountStartingWith("[SERV] Served "), 0u);
  }
}

TEST_F(SaveDiskTest, OnlyDownloadOneDownloads) {
  Prepare();
  // Every value here gets the report. "0" and "11" show that only the value 1 downloads, and
  // "true" and "yes" are not taken as 1.
  for (const char* value : {"true", "yes", "0", "11"}) {
    const MemoryStream reply = Get(std::string("/save-disk?width=10&download=") + value);
    EXPECT_EQ(reply.Body(), Report(true, "save_fmt0_L0_W10.jpg", StandinFile(0, 0, 10).size(), 0, "jpg")) << value;
  }
}

struct WriteCase {
  const char* Name;
  StandinDiskWrite Write;
  bool Saved;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.Name; }

class SaveDiskWriteTest : public SaveDiskTest, public ::testing::WithParamInterface<WriteCase> {};

// However the vendor writes its file, the report carries the whole file or says that none came.
TEST_P(SaveDiskWriteTest, WaitsForTheWholeFile) {
  const WriteCase& c = GetParam();
  // The vendor's second write comes well within one poll, as a writer still busy with its file does: 40 ms against
  // polls of 500 ms, so that a busy machine, which may start the writer's thread late, still keeps it within one.
  ScanServer::SetSaveDiskWaitForTest(500, 8);
  vendor_.Config().DiskWrite = c.Write;
  vendor_.Config().DiskDelayMs = 40;
  Prepare();
  TestSupport::ConsoleCapture console;
  const std::string name = "save_fmt1_L100_W700.bmp";
  // The size of the complete file. A report that counted a half-written file would give fewer
  // bytes.
  const size_t whole = StandinFile(1, 100, 700).size();
  const MemoryStream plain = Get("/save-disk?fmt=1&left=100&width=700");
  // An empty file counts as no file: both cases give 500 Error, saved false and 0 bytes.
  EXPECT_EQ(plain.StatusLine(), c.Saved ? "HTTP/1.0 200 OK" : "HTTP/1.0 500 Error");
  EXPECT_EQ(plain.Body(), Report(c.Saved, name, c.Saved ? whole : 0, 1, "bmp"));
  // The log also states 0 bytes when no file came.
  EXPECT_TRUE(console.Contains("[SERV] SaveToDisk wrote " + Folder() + name + " (" +
                               (c.Saved ? GroupedDecimal(whole) : std::string("0")) + " bytes)"))
      << console.All();

  // The download of a file that never came is the report.
  const MemoryStream download = Get("/save-disk?fmt=1&left=100&width=700&download=1");
  if (c.Saved) {
    EXPECT_EQ(download.Body().size(), whole);
    EXPECT_TRUE(download.Body() == StandinFile(1, 100, 700));
  } else {
    // A download with no file behind it falls back to the same report as the plain request.
    EXPECT_EQ(download.Body(), plain.Body());
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, SaveDiskWriteTest,
                         ::testing::Values(WriteCase{"Immediate", StandinDiskWrite::Immediate, true},
                                           WriteCase{"Delayed", StandinDiskWrite::Delayed, true},
                                           WriteCase{"TwoStep", StandinDiskWrite::TwoStep, true},
                                           WriteCase{"EmptyFile", StandinDiskWrite::Empty, false},
                                           WriteCase{"NoFile", StandinDiskWrite::None, false}));

TEST_F(SaveDiskTest, AFileLeftFromAnEarlierRequestIsNeverReported) {
  vendor_.Config().DiskWrite = StandinDiskWrite::None;
  Prepare();
  WriteFileBytes(Folder() + "save_fmt0_L0_W10.jpg", "stale", 5);
  const MemoryStream reply = Get("/save-disk?width=10");
  EXPECT_EQ(reply.Body(), Report(false, "save_fmt0_L0_W10.jpg", 0, 0, "jpg"));
  // The route removes the leftover file rather than reporting it as its own.
  EXPECT_FALSE(Exists("save_fmt0_L0_W10.jpg"));
}

TEST_F(SaveDiskTest, ARefusedSaveIsReportedWithTheLastError) {
  // Both results are pinned so the body can be checked against them. The body shows them as
  // 8-digit hexadecimal.
  vendor_.Config().Failures = {{"SaveToDisk", 0, static_cast<VendorResult>(0x80070070)},
                               {"GetAndClearLastError", 0, static_cast<VendorResult>(0x80040201)}};
  Prepare();
  TestSupport::ConsoleCapture console;
  const MemoryStream reply = Get("/save-disk?fmt=2");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Error");
  EXPECT_EQ(reply.Body(), "{\"error\":true,\"hr\":\"0x80070070\",\"lastError\":\"0x80040201\",\"fmt\":2}");
  EXPECT_TRUE(console.Contains("[SERV] GetAndClearLastError -> 0x80040201"));
  // A refused save logs no "wrote" line, so no waiting for the file is reported.
  EXPECT_EQ(console.CountStartingWith("[SERV] SaveToDisk wrote"), 0u);
}

TEST_F(SaveDiskTest, ARefusedFramingStopsBeforeTheSave) {
  vendor_.Config().Failures = {{"PutPictureFramingUserInfo", 0, kVendorFail}};
  Prepare();
  const MemoryStream reply = Get("/save-disk");
  // A refused framing answers "500 Internal Server Error" with a text body. A refused save answers
  // "500 Error" with a JSON body.
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(reply.Body(), "PutPictureFramingUserInfo failed: 0x80004005");
  // The framing comes first, so its refusal means SaveToDisk is never called.
  EXPECT_TRUE(vendor_.Journal().CallsOf("SaveToDisk").empty());
}

TEST_F(SaveDiskTest, WindowAndReadiness) {
  {
    const MemoryStream reply = Get("/save-disk");
    // Before Prepare there is no group, so the route answers 503 before it reads its parameters.
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(reply.Body(), "No scan data ready");
  }
  Prepare();
  // The check on left is inclusive: 6200 on a 6200-column strip is refused, while 6000 was
  // accepted above.
  const MemoryStream reply = Get("/save-disk?left=6200");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(reply.Body(), "left=6200 >= strip length 6200");
  EXPECT_TRUE(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").empty());
  // A bad hexadecimal control word ends the request before anything reaches the vendor.
  EXPECT_THROW(Get("/save-disk?ctrl=0xZZ"), std::invalid_argument);
  EXPECT_TRUE(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").empty());
}

// A path with backslashes and quotes stays valid JSON.
TEST_F(SaveDiskTest, TheReportEscapesThePath) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows folders hold no double quote";
#endif
  // A folder name holding quotes, a backslash and a slash, all characters that JSON must escape or
  // that could be misread.
  const std::string folder = Folder() + "odd \"name\" a\\b/";
  // The route saves into this folder from now on, so the reported path holds those characters.
  ScanServer::SetDiagnosticFolderForTest(folder);
  Prepare();
  const MemoryStream reply = Get("/save-disk?width=10");
  // parse throws if the body is not valid JSON, which fails the test.
  const nlohmann::json report = nlohmann::json::parse(reply.Body());
  // After parsing, the path must equal the unescaped folder plus the file name.
  EXPECT_EQ(report["path"], folder + "save_fmt0_L0_W10.jpg");
  EXPECT_EQ(report["bytes"], StandinFile(0, 0, 10).size());
}

}  // namespace

namespace {

// The registered stand-in takes its way of writing from its control file.
TEST(StandinDiskControl, NamesEveryWayOfWriting) {
  // Each name the control file accepts after "disk=", and the way of writing it selects.
  const std::pair<const char*, StandinDiskWrite> kWays[] = {{"immediate", StandinDiskWrite::Immediate},
                                                            {"delayed", StandinDiskWrite::Delayed},
                                                            {"twostep", StandinDiskWrite::TwoStep},
                                                            {"empty", StandinDiskWrite::Empty},
                                                            {"none", StandinDiskWrite::None}};
  for (const auto& [name, way] : kWays) {
    // The control text is key=value lines separated by newlines, and diskdelay sets the delay in
    // milliseconds.
    const StandinConfig config = ParseStandinControl(std::string("disk=") + name + "\ndiskdelay=120\n");
    EXPECT_EQ(config.DiskWrite, way) << name;
    EXPECT_EQ(config.DiskDelayMs, 120);
  }
  // A name outside the table is refused with std::invalid_argument.
  EXPECT_THROW(ParseStandinControl("disk=later"), std::invalid_argument);
}

}  // namespace
