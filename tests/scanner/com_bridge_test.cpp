// The COM bridge against the stand-in server: the connection sequence and its log, every failure path releasing
// what it obtained, the wrappers' slots and arguments as the server receives them, the callback sink, shutdown,
// and the installation check.
#include "scanner/com_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/hex_text.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/vendor_standin/fake_vendor_server.h"

namespace {

using TestSupport::ConsoleCapture;

// Formats the pointer's address with HexValue, so expected log lines can be built from the
// interface pointers the connection actually handed out.
std::string HexValueText(const void* pointer) { return HexValue(reinterpret_cast<uintptr_t>(pointer)); }

// Where the stand-in writes what SaveToDisk asks for (the file name without the format's extension). The wrapper
// table names it while the tests are listed, so the folder lives as long as the process and goes at its exit, with
// what was saved in it.
std::string ScratchPath(const std::string& name) {
  static const TestSupport::TempFolder folder("com-bridge");
  return folder.File(name);
}

// Lists the method name of every journal entry in call order, including the AddRef and Release
// bookkeeping that Calls drops.
std::vector<std::string> Methods(const StandinJournal& journal) {
  std::vector<std::string> methods;
  for (const StandinCall& call : journal.Calls()) methods.push_back(call.Method);
  return methods;
}

// The journal without the reference bookkeeping.
std::vector<std::string> Calls(const StandinJournal& journal) {
  std::vector<std::string> methods;
  for (const std::string& method : Methods(journal)) {
    // rfind with position 0 is a starts-with test. "AddRef:ITLXMain" is dropped, while
    // "Release:ITLXMain" and "CBAdvise" are kept.
    if (method.rfind("AddRef:", 0) != 0) methods.push_back(method);
  }
  return methods;
}

TEST(ComBridgeConnect, LogsTheSequenceAndHandsOutTheFourInterfaces) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // An arbitrary nonzero handle. Nothing dereferences it here; it only has to come back unchanged
  // through s_hWnd.
  void* const window = reinterpret_cast<void*>(uintptr_t{0x2A0});
  const std::optional<ComContext> context = vendor.Connect(window);
  // Streaming LastError makes a failed connection show its reason instead of a bare assertion
  // failure.
  ASSERT_TRUE(context.has_value()) << ComBridge::LastError();
  EXPECT_EQ(ComBridge::LastError(), "");
  EXPECT_EQ(ComBridge::s_hWnd.load(), window);
  EXPECT_EQ(context->AdviseCookie, 7);
  EXPECT_NE(context->PLongOps, nullptr);
  EXPECT_NE(context->PMain, nullptr);
  EXPECT_NE(context->PScan, nullptr);
  EXPECT_NE(context->PSave, nullptr);

  const auto hex = [](const void* p) { return HexValueText(p); };
  // The full log of a successful connection, line for line: library load, apartment, creation,
  // advise with its cookie, the three further interfaces, then the scanner initialisation. Its
  // arguments 1 and 20000 are checked again in the journal below.
  const std::vector<std::string> expected = {
      "[COM] Loaded PakonIMAu.dll at 0x10010000",
      "[COM] CoInitializeEx -> 0x00000000",
      "[COM] CoCreateInstance -> ILongOpsCB at " + hex(context->PLongOps),
      "[COM] CBAdvise -> cookie=7",
      "[COM] QI ITLXMain -> " + hex(context->PMain),
      "[COM] QI IScanPictures -> " + hex(context->PScan),
      "[COM] QI ISavePictures -> " + hex(context->PSave),
      "[COM] Calling InitializeScanner(1, 20000)...",
      "[COM] InitializeScanner -> 0x00000000",
  };
  EXPECT_EQ(capture.Lines(), expected);
  EXPECT_EQ(vendor.Journal().CallsOf("InitializeScanner").at(0).Args, (std::vector<int64_t>{1, 20000}));
  // The server's side of the same sequence, without AddRef entries. The created object is queried
  // for ILongOpsCB before CBAdvise, and InitializeScanner comes last.
  EXPECT_EQ(Calls(vendor.Journal()),
            (std::vector<std::string>{"CreateInstance", "QueryInterface:ILongOpsCB", "CBAdvise",
                                      "QueryInterface:ITLXMain", "QueryInterface:IScanPictures",
                                      "QueryInterface:ISavePictures", "InitializeScanner"}));

  // After Shutdown, nothing the connection obtained may remain referenced or alive on the server.
  ComBridge::Shutdown(context);
  EXPECT_EQ(Standin::LiveReferences(), 0);
  EXPECT_EQ(Standin::LiveObjects(), 0);
  const std::vector<std::string> all = Methods(vendor.Journal());
  // Only the last five journal entries are compared. Shutdown unadvises first and then releases
  // the interfaces in the reverse of the order they were obtained.
  EXPECT_EQ(std::vector<std::string>(all.end() - 5, all.end()),
            (std::vector<std::string>{"CBUnadvise", "Release:ISavePictures", "Release:IScanPictures",
                                      "Release:ITLXMain", "Release:ILongOpsCB"}));
}

TEST(ComBridgeConnect, AnApartmentOfTheOtherKindIsAccepted) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // kVendorChangedMode is logged as 0x80010106, and Connect must go on with it rather than treat
  // it as a failure.
  vendor.ApartmentResult = kVendorChangedMode;
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(capture.Contains("[COM] CoInitializeEx -> 0x80010106"));
  ComBridge::Shutdown(context);
}

// One failing step of the connection: how to make it fail, the reason LastError must give, the
// single status line printed, and the undoing the server must see.
struct ConnectFailure {
  const char* name;
  std::function<void(FakeVendorServer&)> arrange;
  std::string lastError;
  std::string statusLine;
  std::vector<std::string> releases;  // after the failure, in order
};

class ComBridgeConnectFailure : public ::testing::TestWithParam<ConnectFailure> {};

TEST_P(ComBridgeConnectFailure, GivesItsReasonAndReleasesEverythingInReverseOrder) {
  const ConnectFailure& failure = GetParam();
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // arrange runs before Connect, so the injected failure is in place for the first attempt.
  failure.arrange(vendor);
  EXPECT_FALSE(vendor.Connect().has_value());
  EXPECT_EQ(ComBridge::LastError(), failure.lastError);
  // Exactly one status line is expected, so a failure is reported once and not once per undo step.
  EXPECT_EQ(capture.StartingWith("[STATUS] "), std::vector<std::string>{failure.statusLine});
  EXPECT_EQ(Standin::LiveReferences(), 0);
  EXPECT_EQ(Standin::LiveObjects(), 0);
  std::vector<std::string> releases;
  // Only releases and CBUnadvise are kept, so the comparison checks the undo order without the
  // AddRef traffic.
  for (const std::string& method : Methods(vendor.Journal())) {
    if (method.rfind("Release:", 0) == 0 || method == "CBUnadvise") releases.push_back(method);
  }
  EXPECT_EQ(releases, failure.releases);
}

// Builds an arrange step that adds an entry to the server's failure list for the named journal
// method. The result is cast from an unsigned literal, so hex results can be written exactly as
// they appear in the log.
std::function<void(FakeVendorServer&)> Refuse(const char* method, uint32_t result) {
  return [=](FakeVendorServer& vendor) {
    vendor.Config().Failures.push_back({method, 1, static_cast<VendorResult>(result)});
  };
}

// The undo after a failed InitializeScanner. It releases the three queried interfaces before
// CBUnadvise, whereas a successful connection's Shutdown unadvises first.
const std::vector<std::string> kAfterInitializeScanner = {"Release:ISavePictures", "Release:IScanPictures",
                                                          "Release:ITLXMain", "CBUnadvise", "Release:ILongOpsCB"};

// The cases follow the connection order. A failing load or apartment leaves nothing to undo. Each
// later step puts what was obtained just before it at the front of the release list, so undoing
// stays the reverse of obtaining.
INSTANTIATE_TEST_SUITE_P(
    EachStep, ComBridgeConnectFailure,
    ::testing::Values(
        ConnectFailure{"Load", [](FakeVendorServer& vendor) { vendor.LoadError = 126; },
                       "LoadLibraryW(\"PakonIMAu.dll\") failed with error 126",
                       "[STATUS] LoadLibraryW(\"PakonIMAu.dll\") failed with error 126", {}},
        ConnectFailure{"Apartment",
                       [](FakeVendorServer& vendor) { vendor.ApartmentResult = static_cast<int32_t>(0x8000FFFF); },
                       "CoInitializeEx failed: 0x8000FFFF", "[STATUS] CoInitializeEx failed: 0x8000FFFF", {}},
        ConnectFailure{"CreateInstance", Refuse("CreateInstance", 0x80040154),
                       "CoCreateInstance(CLSID_TLX, ILongOpsCB) failed: 0x80040154",
                       "[STATUS] CoCreateInstance(CLSID_TLX, ILongOpsCB) failed: 0x80040154", {}},
        ConnectFailure{"CBAdvise", Refuse("CBAdvise", 0x80004005), "CBAdvise failed: 0x80004005",
                       "[STATUS] CBAdvise failed: 0x80004005", {"Release:ILongOpsCB"}},
        ConnectFailure{"QueryTlxMain", Refuse("QueryInterface:ITLXMain", 0x80004002),
                       "QueryInterface for ITLXMain failed", "[STATUS] QI ITLXMain failed: 0x80004002",
                       {"CBUnadvise", "Release:ILongOpsCB"}},
        ConnectFailure{"QueryScanPictures", Refuse("QueryInterface:IScanPictures", 0x80004002),
                       "QueryInterface for IScanPictures failed", "[STATUS] QI IScanPictures failed: 0x80004002",
                       {"Release:ITLXMain", "CBUnadvise", "Release:ILongOpsCB"}},
        ConnectFailure{"QuerySavePictures", Refuse("QueryInterface:ISavePictures", 0x80004002),
                       "QueryInterface for ISavePictures failed", "[STATUS] QI ISavePictures failed: 0x80004002",
                       {"Release:IScanPictures", "Release:ITLXMain", "CBUnadvise", "Release:ILongOpsCB"}},
        ConnectFailure{"InitializeScanner", Refuse("InitializeScanner", 0x80070015),
                       "InitializeScanner failed: 0x80070015 (scanner not powered/connected?)",
                       "[STATUS] InitializeScanner failed: 0x80070015 (scanner not powered/connected?)",
                       kAfterInitializeScanner}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComBridgeConnect, ASecondConnectionAfterAFailedOneStartsWithAnEmptyReason) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // The first connection fails at InitializeScanner and leaves a reason in LastError. The second
  // one succeeds, which shows the refusal did not reach its InitializeScanner.
  vendor.Config().Failures.push_back({"InitializeScanner", 1, kVendorFail});
  EXPECT_FALSE(vendor.Connect().has_value());
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  // A successful connection must clear the previous attempt's reason rather than keep it.
  EXPECT_EQ(ComBridge::LastError(), "");
  ComBridge::Shutdown(context);
  EXPECT_EQ(Standin::LiveReferences(), 0);
}

TEST(ComBridgeHook, NothingIsLoadedOrLoggedWhileTheSettingIsEmpty) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // An empty path disables the early load: only the vendor library is loaded and no [HOOK] line is
  // written.
  ComBridge::SetHookLibraryPath("");
  const std::optional<ComContext> context = vendor.Connect();
  EXPECT_EQ(vendor.Loaded(), std::vector<std::string>{"PakonIMAu.dll"});
  EXPECT_EQ(capture.CountStartingWith("[HOOK]"), 0u);
  ComBridge::Shutdown(context);
}

TEST(ComBridgeHook, ANamedFileIsLoadedBeforeTheVendorLibrary) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // The file is put into the fake file system, and only because it is there does the bridge load
  // it.
  vendor.Files.insert("D:\\tools\\usb_hook.dll");
  ComBridge::SetHookLibraryPath("D:\\tools\\usb_hook.dll");
  const std::optional<ComContext> context = vendor.Connect();
  // The path is a ComBridge-wide setting, so it is emptied right after Connect to keep later tests
  // free of the early load.
  ComBridge::SetHookLibraryPath("");
  EXPECT_EQ(vendor.Loaded(), (std::vector<std::string>{"D:\\tools\\usb_hook.dll", "PakonIMAu.dll"}));
  // The log names only the file's base name, not its folder.
  EXPECT_TRUE(capture.Contains("[HOOK] usb_hook.dll loaded EARLY at 0x10010000"));
  ComBridge::Shutdown(context);
}

TEST(ComBridgeHook, AMissingFileIsSkippedSilently) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // The path is set, but the file was never added to the fake file system, so the library is
  // skipped with nothing logged.
  ComBridge::SetHookLibraryPath("D:\\tools\\usb_hook.dll");
  const std::optional<ComContext> context = vendor.Connect();
  ComBridge::SetHookLibraryPath("");
  EXPECT_EQ(vendor.Loaded(), std::vector<std::string>{"PakonIMAu.dll"});
  EXPECT_EQ(capture.CountStartingWith("[HOOK]"), 0u);
  ComBridge::Shutdown(context);
}

// Every wrapper, called once with the given context; the journal shows what reached the server.
struct WrapperCase {
  const char* name;
  std::function<int32_t(const std::optional<ComContext>&)> call;
  const char* method;
  // The slot number the server records for the incoming call.
  int32_t slot;
  std::vector<int64_t> args;
  // The string argument as the server received it; it is empty for wrappers that pass none.
  std::string text;
  int32_t result = 0;  // what the wrapper returns for a connected stand-in
};

// Shared targets for out-parameters whose values these cases do not check. They live at namespace
// scope so the captureless lambdas in the table can name them.
int32_t Ignored;
bool IgnoredFlag;
std::array<int32_t, 8> IgnoredValues;

const std::vector<WrapperCase>& Wrappers() {
  // A function-local static, so the suite instantiation and every test read the same cases, built
  // once on the first call.
  static const std::vector<WrapperCase> cases = {
      {"StartScan", [](auto& c) { return ComBridge::StartScan(c, 2, 8, 1, 0, 0x200008, "1000"); }, "StartScan", 11,
       {2, 8, 1, 0, 0x200008}, "1000"},
      {"StopScan", [](auto& c) { return ComBridge::StopScan(c); }, "StopScan", 12, {}, ""},
      {"MoveFilm", [](auto& c) { return ComBridge::MoveFilm(c, -1, -40); }, "MoveFilm", 15, {-1, -40}, ""},
      {"StopFilm", [](auto& c) { return ComBridge::StopFilm(c); }, "StopFilm", 16, {}, ""},
      {"GetRollCount", [](auto& c) { return ComBridge::GetRollCount(c, IgnoredFlag); }, "GetRollCount", 7, {}, "",
       1},
      {"GetPictureCountScanGroup",
       [](auto& c) { return ComBridge::GetPictureCountScanGroup(c, 0, Ignored, Ignored, Ignored); },
       "GetPictureCountScanGroup", 8, {0}, ""},
      {"MoveOldestRollToSaveGroup", [](auto& c) { return ComBridge::MoveOldestRollToSaveGroup(c); },
       "MoveOldestRollToSaveGroup", 9, {}, ""},
      {"GetPictureCountSaveGroup",
       [](auto& c) { return ComBridge::GetPictureCountSaveGroup(c, Ignored, Ignored, Ignored, Ignored, Ignored); },
       "GetPictureCountSaveGroup", 11, {}, ""},
      {"ReleaseSaveGroup", [](auto& c) { return ComBridge::ReleaseSaveGroup(c); }, "ReleaseSaveGroup", 12, {}, ""},
      {"SaveToDisk",
       [](auto& c) {
         // The wrapper takes eight numbers around the path. The server records ten: these eight
         // followed by two zeros the wrapper adds. The path arrives as the call's text.
         return ComBridge::SaveToDisk(c, 0, ScratchPath("save_fmt2_L6000_W3000"), 0xC80, 3000, 40, 0, 2, 2, 95);
       },
       "SaveToDisk", 13, {0, 0xC80, 3000, 40, 0, 2, 2, 95, 0, 0}, ScratchPath("save_fmt2_L6000_W3000")},
      {"ClientMemoryBufferClear", [](auto& c) { return ComBridge::ClientMemoryBufferClear(c); },
       "ClientMemoryBufferClear", 15, {}, ""},
      {"SaveToClientMemory", [](auto& c) { return ComBridge::SaveToClientMemory(c, 0, 0xC80, 3000, 40, 0, 2, 0, 0); },
       "SaveToClientMemory", 16, {0, 0xC80, 3000, 40, 0, 2, 0, 0}, "", kVendorFail},  // nothing lent
      {"GetStripInfo", [](auto& c) { return ComBridge::GetStripInfo(c, 0, IgnoredValues); }, "GetStripInfo", 22,
       {0}, ""},
      {"SetSaveGroupOption", [](auto& c) { return ComBridge::SetSaveGroupOption(c, -3, 0, 1); },
       "SetSaveGroupOption", 33, {-3, 0, 1}, ""},
      {"GetPictureFraming",
       [](auto& c) { return ComBridge::GetPictureFraming(c, 1, Ignored, Ignored, Ignored, Ignored, Ignored); },
       "GetPictureFraming", 34, {1}, ""},
      {"PutPictureFramingUserInfo",
       [](auto& c) { return ComBridge::PutPictureFramingUserInfo(c, 0, 3000, 0, 5999, 39); },
       "PutPictureFramingUserInfo", 37, {0, 3000, 0, 5999, 39}, ""},
      {"GetAndClearLastError", [](auto& c) { return ComBridge::GetAndClearLastError(c); }, "GetAndClearLastError",
       8, {3}, ""},
  };
  return cases;
}

class ComBridgeWrapper : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(ComBridgeWrapper, ReachesItsSlotWithTheArgumentsInOrder) {
  const WrapperCase& wrapper = GetParam();
  ConsoleCapture capture;
  FakeVendorServer vendor;
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  // Cleared after connecting, so the journal holds only what the wrapper under test sent.
  vendor.Journal().Clear();
  EXPECT_EQ(wrapper.call(context), wrapper.result);
  const std::vector<StandinCall> calls = vendor.Journal().CallsOf(wrapper.method);
  // Exactly one journal entry is expected: a wrapper makes a single server call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Slot, wrapper.slot);
  EXPECT_EQ(calls[0].Args, wrapper.args);
  EXPECT_EQ(calls[0].Text, wrapper.text);
  ComBridge::Shutdown(context);
}

TEST_P(ComBridgeWrapper, AnswersMinusOneWithoutAConnectionAndNeverTouchesTheServer) {
  const WrapperCase& wrapper = GetParam();
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // Not const, because the context is kept after Shutdown to test the released case.
  std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  ComBridge::Shutdown(context);
  vendor.Journal().Clear();
  // Absent, all-zero, and released (the record survives its connection).
  EXPECT_EQ(wrapper.call(std::nullopt), -1);
  EXPECT_EQ(wrapper.call(ComContext{}), -1);
  EXPECT_EQ(wrapper.call(context), -1);
  // None of the three may reach the server. GetAndClearLastError, which writes [RESET] lines when
  // it does run, must stay silent too.
  EXPECT_TRUE(vendor.Journal().Calls().empty());
  EXPECT_EQ(capture.CountStartingWith("[RESET]"), 0u);
}

// Test names come from each case's name field, so a failing wrapper is identified in the output.
INSTANTIATE_TEST_SUITE_P(Every, ComBridgeWrapper, ::testing::ValuesIn(Wrappers()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComBridgeWrappers, OutsAreZeroWhenNotCalledAndTheServersValuesOtherwise) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  vendor.Config().StripLength = 9001;
  vendor.Config().StripHeight = 1850;
  vendor.Config().PictureCount = 3;
  vendor.Config().RollCount = 2;
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());

  std::array<int32_t, 8> values;
  // Filled with 99, so the check below proves the failed call wrote zeros rather than leaving the
  // values as they were.
  values.fill(99);
  EXPECT_EQ(ComBridge::GetStripInfo(std::nullopt, 0, values), -1);
  EXPECT_EQ(values, (std::array<int32_t, 8>{}));
  EXPECT_EQ(ComBridge::GetStripInfo(context, 0, values), 0);
  // The bridge's index constants say where the server's strip height and length land among the
  // eight values.
  EXPECT_EQ(values[ComBridge::kStripHeightIndex], 1850);
  EXPECT_EQ(values[ComBridge::kStripLengthIndex], 9001);

  // The same pattern applies to five out-parameters: 9 going in, 0 after a failed call, and the
  // third one carrying the server's picture count of 3.
  int32_t a = 9, b = 9, pictures = 9, d = 9, e = 9;
  EXPECT_EQ(ComBridge::GetPictureCountSaveGroup(std::nullopt, a, b, pictures, d, e), -1);
  EXPECT_EQ(std::vector<int32_t>({a, b, pictures, d, e}), std::vector<int32_t>(5, 0));
  EXPECT_EQ(ComBridge::GetPictureCountSaveGroup(context, a, b, pictures, d, e), 0);
  EXPECT_EQ(pictures, 3);

  bool failed = false;
  // GetRollCount returns the count itself, 2 here, and reports failure through the flag rather
  // than the return value.
  EXPECT_EQ(ComBridge::GetRollCount(context, failed), 2);
  EXPECT_FALSE(failed);
  // Without a connection it returns -1 and sets the flag.
  EXPECT_EQ(ComBridge::GetRollCount(std::nullopt, failed), -1);
  EXPECT_TRUE(failed);
  // An injected server failure gives the same answer as no connection: -1 with the flag set.
  vendor.Config().Failures.push_back({"GetRollCount", 0, kVendorFail});
  failed = false;
  EXPECT_EQ(ComBridge::GetRollCount(context, failed), -1);
  EXPECT_TRUE(failed);
  ComBridge::Shutdown(context);
}

TEST(ComBridgeWrappers, GetAndClearLastErrorLogsTheServersTextsAndItsOwnResult) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  vendor.Config().ErrorText = "Film jam at sensor 2";
  vendor.Config().ErrorNumbers = "17,4";
  vendor.Config().ErrorReturn = 5;
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  // The wrapper returns the call's result, 0, not the server's retVal of 5, which appears only in
  // the log.
  EXPECT_EQ(ComBridge::GetAndClearLastError(context), 0);
  // Three lines in this order: the result with retVal, then the error string and the error numbers
  // exactly as the server supplied them.
  EXPECT_EQ(capture.StartingWith("[RESET]"),
            (std::vector<std::string>{"[RESET] GetAndClearLastError hr=0x00000000 retVal=5",
                                      "[RESET] Error string: Film jam at sensor 2",
                                      "[RESET] Error numbers: 17,4"}));

  vendor.Config().ErrorText.clear();
  vendor.Config().ErrorNumbers.clear();
  // With the texts emptied and the call refused, the wrapper returns the failure result and logs
  // it as hr with retVal 0.
  vendor.Config().Failures.push_back({"GetAndClearLastError", 2, kVendorFail});
  EXPECT_EQ(ComBridge::GetAndClearLastError(context), kVendorFail);
  EXPECT_EQ(capture.StartingWith("[RESET]").back(), "[RESET] GetAndClearLastError hr=0x80004005 retVal=0");
  ComBridge::Shutdown(context);
}

TEST(ComBridgeCallback, TheServersThreadReachesTheWindowAsAPostedMessage) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // Each pair is an operation and a status that the server reports through Awake once StartScan
  // arrives.
  vendor.Config().AwakeOnScan = {{3, 0}, {7, -2}};
  void* const window = reinterpret_cast<void*>(uintptr_t{0x3F2});
  const std::optional<ComContext> context = vendor.Connect(window);
  ASSERT_TRUE(context.has_value());
  // StartScan's result is not checked; only the callbacks it triggers matter here.
  ComBridge::StartScan(context, 2, 1, 1, 0, 0x200008, "1000");
  ComBridge::Shutdown(context);  // unregistering waits for callbacks on their way

  // Read after Shutdown, once the callbacks have been delivered.
  const std::vector<FakeVendorServer::Posted> posts = vendor.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].Window, window);
  // 0x8001 is WM_APP + 1, the message the Windows test waits for. The operation goes in wParam and
  // the status in lParam.
  EXPECT_EQ(posts[0].Message, 0x8001u);
  EXPECT_EQ(posts[0].WParam, 3u);
  EXPECT_EQ(posts[0].LParam, 0);
  // wParam is unsigned, so the expected operation is converted through intptr_t. The status of -2
  // survives as a signed lParam.
  EXPECT_EQ(posts[1].WParam, static_cast<uintptr_t>(intptr_t{7}));
  EXPECT_EQ(posts[1].LParam, -2);
  EXPECT_TRUE(capture.Contains("[CALLBACK] Awake op=7 status=-2"));
  const std::vector<StandinCall> awake = vendor.Journal().CallsOf("Awake");
  ASSERT_EQ(awake.size(), 2u);
  // The Awake calls run on the server's own thread, not the test's.
  EXPECT_NE(awake[0].Thread, StandinThreadNumber());
  EXPECT_EQ(Standin::LiveReferences(), 0);
}

TEST(ComBridgeCallback, TheStandinsScanPersonalityReportsTheCooldownAtConnectionAndTheScanAfterStart) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // The parsed control text replaces the whole configuration. awakeinit is reported during the
  // connection, the awake list after StartScan, and awakegap is set to 1.
  vendor.Config() = ParseStandinControl("awakeinit=12:0\nawake=34:0,34:1000,12:5,34:3000\nawakegap=1\n");
  const std::optional<ComContext> context = vendor.Connect(reinterpret_cast<void*>(uintptr_t{0x3F2}));
  ASSERT_TRUE(context.has_value());
  ComBridge::StartScan(context, 2, 1, 1, 0, 0x200008, "1000");
  ComBridge::Shutdown(context);
  std::vector<std::pair<uintptr_t, intptr_t>> events;
  for (const FakeVendorServer::Posted& post : vendor.Posts()) events.emplace_back(post.WParam, post.LParam);
  // The connection's report 12:0 comes first, then the four scan reports in the listed order.
  EXPECT_EQ(events, (std::vector<std::pair<uintptr_t, intptr_t>>{{12, 0}, {34, 0}, {34, 1000}, {12, 5}, {34, 3000}}));
  // The cool-down's report follows the initialisation, the scan's the start.
  const std::vector<std::string> calls = VendorCallTexts(vendor.Journal().Calls());
  // Gives the position of a call text in the journal; a text that is absent maps to calls.size().
  const auto at = [&](const std::string& text) { return std::find(calls.begin(), calls.end(), text) - calls.begin(); };
  // InitializeScanner precedes StartScan. 2097160 is 0x200008 written in decimal, as the journal
  // records it.
  EXPECT_LT(at("InitializeScanner(1,20000)"), at("StartScan(2,1,1,0,2097160,\"1000\")"));
  EXPECT_EQ(vendor.Journal().CallsOf("Awake").size(), 5u);
}

TEST(ComBridgeCallback, AServerGoneAfterTheScanStartStillDeliversItsReportsAndRefusesEveryLaterCall) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  // goneafter makes the server refuse calls after StartScan, while the awake reports set for the
  // scan still arrive.
  vendor.Config() = ParseStandinControl("goneafter=StartScan\nawake=34:0,12:5\n");
  const std::optional<ComContext> context = vendor.Connect(reinterpret_cast<void*>(uintptr_t{0x3F2}));
  ASSERT_TRUE(context.has_value());
  ComBridge::StartScan(context, 2, 1, 1, 0, 0x200008, "1000");
  bool failed = false;
  // The refused call gives -1 with the flag set, and the journal shows the server answered
  // 0x800706BA.
  EXPECT_EQ(ComBridge::GetRollCount(context, failed), -1);
  EXPECT_TRUE(failed);
  EXPECT_EQ(vendor.Journal().CallsOf("GetRollCount").at(0).Result, static_cast<VendorResult>(0x800706BA));
  ComBridge::Shutdown(context);
  // Both reports were posted even though the server was refusing calls by then.
  EXPECT_EQ(vendor.Posts().size(), 2u);
}

TEST(ComBridgeCallback, WithoutAWindowTheCallbackIsLoggedAndNotPosted) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  vendor.Config().AwakeOnScan = {{1, 0}};
  // A null window leaves s_hWnd at zero, so the sink logs each callback and skips posting.
  const std::optional<ComContext> context = vendor.Connect(nullptr);
  ComBridge::StartScan(context, 2, 1, 1, 0, 0x200008, "1000");
  ComBridge::Shutdown(context);
  EXPECT_TRUE(vendor.Posts().empty());
  EXPECT_TRUE(capture.Contains("[CALLBACK] s_hWnd is ZERO \xE2\x80\x94 skipping PostMessage!"));
}

TEST(ComBridgeCallback, ARefusedPostIsLogged) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  vendor.Config().AwakeOnScan = {{1, 0}};
  // RefusePosts makes the fake post fail. The sink logs the failure with the window's handle in
  // hex, 0xBEEF here.
  vendor.RefusePosts = true;
  const std::optional<ComContext> context = vendor.Connect(reinterpret_cast<void*>(uintptr_t{0xBEEF}));
  ComBridge::StartScan(context, 2, 1, 1, 0, 0x200008, "1000");
  ComBridge::Shutdown(context);
  EXPECT_TRUE(capture.Contains("[CALLBACK] PostMessageA FAILED hwnd=0xBEEF"));
}

TEST(ComBridgeShutdown, HoldersAreToldBeforeAnythingIsReleasedAndASecondShutdownDoesNothing) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  // Listeners are process-wide and add-only: this one only watches the contexts of this test.
  static std::optional<ComContext> watched;
  static std::vector<std::string> seen;
  static FakeVendorServer* current = nullptr;
  watched = context;
  current = &vendor;
  seen.clear();
  // The listener is added only once per process; later runs of this test reuse it through the
  // statics.
  static bool added = false;
  if (!added) {
    added = true;
    ComBridge::AddShutdownListener([](const ComContext& closing) {
      // Comparing against the watched context keeps shutdowns in other tests from overwriting
      // seen.
      if (watched && closing == *watched) seen = Methods(current->Journal());
    });
  }
  const size_t before = vendor.Journal().Calls().size();
  ComBridge::Shutdown(context);
  // The journal the listener saw is as long as the one before Shutdown, so the listener ran before
  // any CBUnadvise or Release.
  EXPECT_EQ(seen.size(), before);  // nothing released yet when the holder heard of it
  const size_t after = vendor.Journal().Calls().size();
  // A second Shutdown of the same context adds no journal entries.
  ComBridge::Shutdown(context);
  EXPECT_EQ(vendor.Journal().Calls().size(), after);
  EXPECT_EQ(Standin::LiveReferences(), 0);
  // Cleared so the listener ignores every later shutdown.
  watched.reset();
}

TEST(ComBridgeShutdown, ASaveGroupSequenceInProgressEndsBeforeTheInterfacesGo) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  const std::optional<ComContext> context = vendor.Connect();
  ASSERT_TRUE(context.has_value());
  // The holders are told just before Shutdown waits for the sequence: the closer has reached its wait once this
  // test's listener has heard of the context. Listeners are process-wide and add-only, so it watches only the
  // context of this test; the flags are set by the closer's thread and read by this one.
  static std::optional<ComContext> watched;
  static std::atomic<bool> told{false};
  static bool added = false;
  watched = context;
  told = false;
  if (!added) {
    added = true;
    ComBridge::AddShutdownListener([](const ComContext& closing) {
      if (watched && closing == *watched) told = true;
    });
  }
  std::atomic<bool> released{false};     // set by this thread as it ends the sequence
  std::atomic<bool> closedAfter{false};  // set by the closer: Shutdown returned after that
  std::thread closer;
  {
    // This thread holds the recursive save-group mutex for the whole block, standing for a
    // sequence in progress. The wrapper calls below are made while it is held.
    std::lock_guard<std::recursive_mutex> sequence(ComBridge::SaveGroupMutex());
    ASSERT_EQ(ComBridge::PutPictureFramingUserInfo(context, 0, 0, 0, 99, 39), 0);
    // The closer calls Shutdown, which is expected to block on the mutex. When Shutdown returns,
    // the closer records whether this thread had already ended the sequence.
    closer = std::thread([&] {
      ComBridge::Shutdown(context);
      closedAfter = released.load();
    });
    // Polls for at most 60 seconds until the listener has fired, which shows Shutdown has started
    // and reached its wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!told && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(told) << "the closer never reached Shutdown's wait";
    // The shutdown waits for the sequence: the next call of it still reaches the server.
    EXPECT_EQ(ComBridge::ClientMemoryBufferClear(context), 0);
    // Set while the mutex is still held, so a Shutdown that waits must see it true when it
    // returns.
    released = true;
  }
  // Leaving the block released the mutex, letting the closer finish.
  closer.join();
  EXPECT_TRUE(closedAfter) << "Shutdown returned while the sequence still ran";
  // After Shutdown, the same context makes the wrapper answer -1.
  EXPECT_EQ(ComBridge::ClientMemoryBufferClear(context), -1);
  EXPECT_EQ(Standin::LiveReferences(), 0);
  watched.reset();
}

// One installation state: how to arrange the fake file system, CheckDlls' result (empty when
// nothing is missing), and the exact log.
struct DllCheck {
  const char* name;
  std::function<void(FakeVendorServer&)> arrange;
  std::string result;
  std::vector<std::string> lines;
};

class ComBridgeCheckDlls : public ::testing::TestWithParam<DllCheck> {};

// The whole log is compared, so the order of the folder, library and runtime checks, and of the
// indented lines after them, is fixed.
TEST_P(ComBridgeCheckDlls, NamesWhatIsMissing) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  GetParam().arrange(vendor);
  EXPECT_EQ(ComBridge::CheckDlls(), GetParam().result);
  EXPECT_EQ(capture.Lines(), GetParam().lines);
}

// The server folder the check looks in; every case's paths are built from it.
const std::string kFolder = "C:\\Program Files\\Pakon\\F-X35 COM SERVER";

INSTANTIATE_TEST_SUITE_P(
    Cases, ComBridgeCheckDlls,
    ::testing::Values(
        DllCheck{"AllPresent", [](FakeVendorServer&) {}, "",
                 {"[DLL] Found: " + kFolder, "[DLL] Found: " + kFolder + "\\PakonIMAu.dll", "[DLL] Found: msvcr71.dll",
                  "[DLL]   PakonIMAu.dll", "[DLL]   msvcr71.dll"}},
        DllCheck{"NoFolder", [](FakeVendorServer& vendor) { vendor.Directories.clear(); },
                 "Missing: Directory not found: " + kFolder, {"[DLL] MISSING directory: " + kFolder}},
        DllCheck{"RuntimeOnlyInSystem32",
                 [](FakeVendorServer& vendor) {
                   // The runtime is found in system32 instead of the server folder. The check
                   // accepts it, and its indented line no longer appears.
                   vendor.Files.erase(kFolder + "\\msvcr71.dll");
                   vendor.Files.insert("C:\\WINDOWS\\system32\\msvcr71.dll");
                   // Libraries sets the names printed as indented lines after the checks.
                   vendor.Libraries = {"PakonIMAu.dll"};
                 },
                 "",
                 {"[DLL] Found: " + kFolder, "[DLL] Found: " + kFolder + "\\PakonIMAu.dll", "[DLL] Found: msvcr71.dll",
                  "[DLL]   PakonIMAu.dll"}},
        DllCheck{"OnlyTheRuntimeMissing",
                 [](FakeVendorServer& vendor) {
                   // With no copy anywhere, only the runtime is reported missing, and the result
                   // lists it after "Missing: ".
                   vendor.Files.erase(kFolder + "\\msvcr71.dll");
                   vendor.Libraries = {"PakonIMAu.dll"};
                 },
                 "Missing: msvcr71.dll",
                 {"[DLL] Found: " + kFolder, "[DLL] Found: " + kFolder + "\\PakonIMAu.dll",
                  "[DLL] MISSING: msvcr71.dll", "[DLL]   PakonIMAu.dll"}},
        DllCheck{"BothMissing",
                 [](FakeVendorServer& vendor) {
                   // With nothing present, both names are joined with ", " in the result, and no
                   // indented lines follow.
                   vendor.Files.clear();
                   vendor.Libraries.clear();
                 },
                 "Missing: PakonIMAu.dll, msvcr71.dll",
                 {"[DLL] Found: " + kFolder, "[DLL] MISSING: " + kFolder + "\\PakonIMAu.dll",
                  "[DLL] MISSING: msvcr71.dll"}},
        DllCheck{"ListingFails",
                 [](FakeVendorServer& vendor) {
                   vendor.Files.clear();
                   // A failing listing gives the same result and log as an empty folder.
                   vendor.ListingFails = true;
                 },
                 "Missing: PakonIMAu.dll, msvcr71.dll",
                 {"[DLL] Found: " + kFolder, "[DLL] MISSING: " + kFolder + "\\PakonIMAu.dll",
                  "[DLL] MISSING: msvcr71.dll"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
