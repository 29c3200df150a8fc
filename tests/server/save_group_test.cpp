#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/scan_server_internal.h"
#include "tests/server/fake_machine_registry.h"
#include "tests/server/save_group_fixture.h"

namespace {

// The exact /info body whenever no group is ready, shared by most tests below.
const char kNotReady[] = "{\"ready\":false,\"message\":\"No scan data. Scan first, then fetch tiles.\"}";

class SaveGroupTest : public SaveGroupFixture {};

TEST_F(SaveGroupTest, PreparationLogsAndReportsTheGroup) {
  vendor_.Config().StripLength = 7000;
  vendor_.Config().StripHeight = 40;
  vendor_.Config().PictureCount = 2;
  TestSupport::ConsoleCapture console;
  EXPECT_EQ(Prepare(), "Ready \xE2\x80\x94 7000x40, 2 pics");
  const std::vector<std::string> lines = console.StartingWith("[SERV]");
  ASSERT_EQ(lines.size(), 7u) << console.All();
  EXPECT_EQ(lines[0], "[SERV] GetPictureCountScanGroup -> hr=0x00000000 strips=1 pics=2");
  EXPECT_EQ(lines[1], "[SERV] MoveOldestRollToSaveGroup -> hr=0x00000000");
  EXPECT_EQ(lines[2], "[SERV] GetPictureCountSaveGroup -> hr=0x00000000 pics=2");
  EXPECT_EQ(lines[3], "[SERV] GetStripInfo -> hr=0x00000000 height=40 length=7000");
  EXPECT_EQ(lines[4].rfind("[SERV]   pic[0] risk=", 0), 0u) << lines[4];
  EXPECT_EQ(lines[6], "[SERV] Save group ready: 7000x40, 2 pics. HTTP on :8085");
  // Preparation calls SetSaveGroupOption exactly twice.
  EXPECT_EQ(vendor_.Journal().CallsOf("SetSaveGroupOption").size(), 2u);

  const MemoryStream info = Get("/info");
  EXPECT_EQ(info.StatusLine(), "HTTP/1.0 200 OK");
  const auto json = nlohmann::json::parse(info.Body());
  EXPECT_EQ(json["ready"], true);
  EXPECT_EQ(json["height"], 40);
  EXPECT_EQ(json["length"], 7000);
  EXPECT_EQ(json["picCount"], 2);
  ASSERT_EQ(json["pictures"].size(), 2u);
  int32_t risk = 0, left = 0, top = 0, right = 0, bottom = 0;
  ComBridge::GetPictureFraming(context_, 1, risk, left, top, right, bottom);
  EXPECT_EQ(json["pictures"][1],
            (nlohmann::json{
                {"index", 1}, {"risk", risk}, {"left", left}, {"top", top}, {"right", right}, {"bottom", bottom}}));
  // Keys in their order, no blanks.
  EXPECT_EQ(info.Body().rfind("{\"ready\":true,\"height\":40,\"length\":7000,\"picCount\":2,\"pictures\":[{\"index\":0,"
                              "\"risk\":",
                              0),
            0u);
}

struct FailureCase {
  const char* Method;
  std::string Result;
};

class SaveGroupFailureTest : public SaveGroupFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveGroupFailureTest, LeavesTheGroupNotReady) {
  // Fails the named step during the single preparation.
  vendor_.Config().Failures.push_back({GetParam().Method, 0, static_cast<VendorResult>(0x80004005)});
  EXPECT_EQ(Prepare(), GetParam().Result);
  EXPECT_EQ(Get("/info").Body(), kNotReady);
  // /tile also answers 503, so a failed preparation leaves no route believing it has data.
  EXPECT_EQ(Get("/tile").StatusLine(), "HTTP/1.0 503 Service Unavailable");
}

// The window starts the scanner save with the prepared size: after a failed preparation there must be none, or a
// longer roll would be saved at the size of the roll before it.
TEST_P(SaveGroupFailureTest, LeavesNoStripSizeOfTheRollBefore) {
  vendor_.Config().StripLength = 7000;
  vendor_.Config().StripHeight = 40;
  // The failure is placed so that the first preparation succeeds and the second fails, as the
  // checks below show.
  vendor_.Config().Failures.push_back({GetParam().Method, 2, static_cast<VendorResult>(0x80004005)});
  EXPECT_EQ(Prepare(), "Ready \xE2\x80\x94 7000x40, 2 pics");
  const std::optional<ScanServer::StripSize> first = ScanServer::PreparedStripSize();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Length, 7000);
  EXPECT_EQ(first->Height, 40);
  // Prepares again on the same context without reconnecting. This is the second preparation, and
  // it fails.
  EXPECT_EQ(ScanServer::PrepareSaveGroup(context_), GetParam().Result);
  EXPECT_FALSE(ScanServer::PreparedStripSize().has_value());
}

TEST_F(SaveGroupTest, AReleasedGroupHasNoStripSize) {
  Prepare();
  ASSERT_TRUE(ScanServer::PreparedStripSize().has_value());
  Get("/release");
  EXPECT_FALSE(ScanServer::PreparedStripSize().has_value());
}

// The fourth argument names each instance after the failing method.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveGroupFailureTest,
    ::testing::Values(FailureCase{"GetPictureCountScanGroup", "GetPictureCountScanGroup failed: 0x80004005"},
                      FailureCase{"MoveOldestRollToSaveGroup", "MoveOldestRollToSaveGroup failed: 0x80004005"},
                      FailureCase{"GetPictureCountSaveGroup", "GetPictureCountSaveGroup failed: 0x80004005"},
                      FailureCase{"GetStripInfo", "GetStripInfo failed: 0x80004005"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Method); });

TEST_F(SaveGroupTest, NoContextIsNoGroup) {
  // With no context, the first step fails and reports 0xFFFFFFFF.
  EXPECT_EQ(ScanServer::PrepareSaveGroup(std::nullopt), "GetPictureCountScanGroup failed: 0xFFFFFFFF");
  EXPECT_EQ(Get("/info").Body(), kNotReady);
}

TEST_F(SaveGroupTest, NoPictures) {
  vendor_.Config().PictureCount = 0;
  Prepare();
  EXPECT_EQ(Get("/info").Body(), "{\"ready\":true,\"height\":40,\"length\":6200,\"picCount\":0,\"pictures\":[]}");
}

TEST_F(SaveGroupTest, ReleaseAnswersOnceAndRestoresTheRegistry) {
  FakeMachineRegistry registry;
  // The registry already holds the value as 0, so releasing the group must restore 0 rather than
  // delete the value.
  registry.Values["IrChannelSavedInPlanarFile"] = {true, 0};
  MachineRegistry::SetForTest(&registry);
  ScanServer::EnableIrChannel();
  ScanServer::EnableIrChannel();  // a second scan start changes nothing
  EXPECT_EQ(registry.Writes, 1);
  EXPECT_EQ(registry.Get("IrChannelSavedInPlanarFile")->Dword, 1u);

  // With no group, release answers but leaves the registry value at 1.
  EXPECT_EQ(Get("/release").Body(), "{\"released\":false,\"message\":\"Nothing to release\"}");
  EXPECT_EQ(registry.Get("IrChannelSavedInPlanarFile")->Dword, 1u) << "nothing to release keeps the guard";

  Prepare();
  // The vendor's ReleaseSaveGroup runs exactly once. The second /release then finds nothing to
  // release.
  EXPECT_EQ(Get("/release").Body(), "{\"released\":true,\"hr\":\"0x00000000\"}");
  EXPECT_EQ(registry.Get("IrChannelSavedInPlanarFile")->Dword, 0u);
  EXPECT_EQ(vendor_.Journal().CallsOf("ReleaseSaveGroup").size(), 1u);
  EXPECT_EQ(Get("/info").Body(), kNotReady);
  EXPECT_EQ(Get("/release").Body(), "{\"released\":false,\"message\":\"Nothing to release\"}");
  MachineRegistry::SetForTest(nullptr);
}

TEST_F(SaveGroupTest, FailedReleaseStillClearsTheGroup) {
  FakeMachineRegistry registry;
  MachineRegistry::SetForTest(&registry);
  ScanServer::EnableIrChannel();
  vendor_.Config().Failures.push_back({"ReleaseSaveGroup", 0, static_cast<VendorResult>(0x8000FFFF)});
  Prepare();
  // A release the vendor refuses is still reported as released, with the vendor's result, and the
  // group is dropped.
  EXPECT_EQ(Get("/release").Body(), "{\"released\":true,\"hr\":\"0x8000FFFF\"}");
  EXPECT_FALSE(registry.Get("IrChannelSavedInPlanarFile").has_value()) << "the value did not exist before";
  EXPECT_EQ(Get("/info").Body(), kNotReady);
  MachineRegistry::SetForTest(nullptr);
}

TEST_F(SaveGroupTest, RemoteClientCannotRelease) {
  Prepare();
  MemoryStream stream("GET /release HTTP/1.0\r\n\r\n");
  // A peer other than loopback gets 403, and the group stays ready.
  ScanServer::HandleClient(stream, PeerAddress{0xC0A80001, 5});
  EXPECT_EQ(stream.StatusLine(), "HTTP/1.0 403 Error");
  EXPECT_TRUE(vendor_.Journal().CallsOf("ReleaseSaveGroup").empty());
  EXPECT_EQ(Get("/info").StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_NE(Get("/info").Body(), kNotReady);
}

// When the vendor connection closes, its interfaces are gone: the group is dropped before they are released, and no
// route calls them afterwards.
TEST_F(SaveGroupTest, ClosedConnectionDropsTheGroup) {
  Prepare();
  TestSupport::ConsoleCapture console;
  ComBridge::Shutdown(context_);
  EXPECT_TRUE(console.Contains("[SERV] Vendor connection closed: save group dropped"));
  // Clears the journal so the check below shows that the routes made no vendor calls after the
  // shutdown.
  vendor_.Journal().Clear();
  EXPECT_EQ(Get("/info").Body(), kNotReady);
  EXPECT_EQ(Get("/tile").StatusLine(), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(Get("/strip").StatusLine(), "HTTP/1.0 503 Service Unavailable");
  EXPECT_TRUE(vendor_.Journal().Calls().empty());
  // Resets the context so the fixture's destructor does not shut the connection down a second
  // time.
  context_.reset();
}

// The main window releases the group itself after its own save; the server keeps reporting it, and routes get the
// vendor's refusal.
TEST_F(SaveGroupTest, GroupReleasedBehindTheServersBack) {
  Prepare();
  // Releases through ComBridge directly, not through the route, so the server still believes its
  // group is ready.
  ComBridge::ReleaseSaveGroup(context_);
  EXPECT_NE(Get("/info").Body(), kNotReady);
  const MemoryStream tile = Get("/tile");
  EXPECT_EQ(tile.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(tile.Body().rfind("SaveToClientMemory failed: 0x", 0), 0u) << tile.Body();
  // Even when the vendor refuses the save, the block lent for it comes back before any other call.
  ExpectEveryLendTakenBack();
}

}  // namespace
