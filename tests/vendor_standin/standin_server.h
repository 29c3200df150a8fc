// A stand-in for the vendor's COM scan server, written from what the program expects of it: one object answering
// ILongOpsCB, ITLXMain, IScanPictures and ISavePictures at their slots (every other slot answers E_NOTIMPL), with a
// save group holding a strip of deterministic 14-bit planes (or planes from a recorded roll), per-call failure
// injection, "lying" buffer headers, progress callbacks from its own thread, and a journal of every call.
// Native tests reach it through FakeVendorServer; the Windows tests load it as a registered in-process server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scanner/vendor_interfaces.h"

// The stand-in's strip sample of plane p (0 R, 1 G, 2 B, 3 infrared) at strip column c and row r: 14-bit values that
// differ between neighbouring columns, rows and planes, and reach 16383.
uint16_t StandinSample(int32_t column, int32_t row, int32_t plane);

// What the save's buffer header says instead of the truth.
enum class StandinLie : int32_t {
  None,
  WidthBeyond,   // a width whose planes would end past the lent block
  HeightBeyond,  // a height whose planes would end past the lent block
  Bpp0,          // bits per pixel 0
  Bpp16,         // bits per pixel 16
  Bpp96,         // bits per pixel 96
  Bpp48,         // bits per pixel 48 (16-bit samples claimed for whatever was rendered)
};

// A refused call: the method's Nth call (1-based; 0 = every call) returns the result. Methods by name, e.g.
// "SaveToClientMemory"; "QueryInterface:ITLXMain" for one interface's query; "CreateInstance" for the class factory.
struct StandinFailure {
  std::string Method;
  int32_t Call = 0;
  VendorResult Result = kVendorFail;
};

// How SaveToDisk writes its file (at the given path, "." and the format's extension): the vendor gives no
// completion signal, so its callers must cope with each of these.
enum class StandinDiskWrite : int32_t {
  Immediate,  // the whole file before the call returns
  Delayed,    // the whole file, DiskDelayMs after the call returned, from the stand-in's own thread
  TwoStep,    // the first half before the call returns, the rest DiskDelayMs later
  Empty,      // an empty file that stays empty
  None,       // no file at all (the call still succeeds)
};

struct StandinConfig {
  int32_t StripLength = 6200;  // columns along the film
  int32_t StripHeight = 40;    // rows across it
  int32_t HeaderSize = 16;     // offset of the planes in a client-memory save (at least 16)
  StandinLie Lie = StandinLie::None;
  int32_t MaxColumns = 0;      // a save delivers at most this many columns (0: all that were framed)
  bool InfraredPlane = false;  // 16-bit saves carry a fourth plane (64 bits per pixel)
  int32_t RollCount = 1;
  int32_t PictureCount = 2;    // pictures of the save group, framed evenly along the strip
  int32_t Cookie = 7;          // what CBAdvise hands out
  std::vector<StandinFailure> Failures;
  // Progress callbacks (op, status) sent through the advised sink from the stand-in's own thread after StartScan,
  // and after InitializeScanner (what the scanner reports during the program's post-connection cool-down), with
  // AwakeGapMs before each one.
  std::vector<std::pair<int32_t, int32_t>> AwakeOnScan;
  std::vector<std::pair<int32_t, int32_t>> AwakeOnInitialize;
  int32_t AwakeGapMs = 0;
  // A timed MoveFilm returns when the film has moved: after its time, but at most this long. A held move is
  // journalled as "MoveFilmHeld" (not a slot call) when it starts, and as "MoveFilm" when it returns.
  int32_t MoveFilmHoldMs = 0;
  // Each SaveToClientMemory renders for this long before it answers (a slow roll fetch).
  int32_t SaveHoldMs = 0;
  // The server process ends after this method's call: every later call of the object answers 0x800706BA ("RPC
  // server unavailable"), and the reports already on their way still arrive. Empty: never.
  std::string GoneAfter;
  StandinDiskWrite DiskWrite = StandinDiskWrite::Immediate;
  int32_t DiskDelayMs = 50;
  // GetAndClearLastError's outs.
  std::string ErrorText;
  std::string ErrorNumbers;
  int32_t ErrorReturn = 0;
  // The strip's samples (column, row, plane); StandinSample when empty.
  std::function<uint16_t(int32_t, int32_t, int32_t)> Sample;
  // Or a recorded roll's columns [left, left + width): width x StripHeight R, G, B triples of 16-bit samples,
  // column by column, which a save delivers as 14-bit values (the top 14 bits); the infrared plane stays 0.
  std::function<void(int32_t left, int32_t width, std::vector<uint16_t>& columns)> ReadColumns;
  // The roll named by the control file's "roll=" line (see standin_roll.h).
  std::string RollPath;
  // Called inside ClientMemoryBufferAdd and ClientMemoryBufferClear with the method's name, on the caller's thread.
  std::function<void(const char* method)> WhileLending;
};

// Reads the control file's "key=value" lines (unknown keys and blank or "#" lines are ignored):
//   strip=LxH  header=N  lie=none|width|height|bpp0|bpp16|bpp96|bpp48  maxcolumns=N  infrared=0|1  rolls=N  pictures=N
//   cookie=N  fail=Method:call:0xHRESULT (repeatable)  awake=op:status,op:status  awakeinit=op:status,...
//   awakegap=MS  movehold=MS  savehold=MS  goneafter=Method  errortext=T  errornumbers=T
//   errorreturn=N  roll=PATH  fill=N (every sample N)  disk=immediate|delayed|twostep|empty|none  diskdelay=MS
// Throws std::invalid_argument naming the line for a value that does not parse.
StandinConfig ParseStandinControl(std::string_view text);

// What SaveToDisk writes for a window: a text line naming picture, format and window, then the window's R, G and B
// planes as bytes (the top 8 of the 14 bits), row by row. Deterministic, so a copy can be compared byte for byte.
std::string StandinDiskFile(const StandinConfig& config, int32_t picture, int32_t format, int32_t left, int32_t top,
                            int32_t columns, int32_t rows);

// One call as the stand-in saw it.
struct StandinCall {
  std::string Method;  // "SaveToClientMemory", "QueryInterface:ITLXMain", "Release:ISavePictures", "Awake", ...
  int32_t Slot = -1;   // slot number in its interface; -1 for what is not a slot call (Awake, CreateInstance)
  std::vector<int64_t> Args;
  std::string Text;    // a text argument (StartScan's, SaveToDisk's path)
  uint64_t Thread = 0;
  bool Lent = false;   // a client-memory block was lent when the call arrived
  uint64_t LentAddress = 0;
  int32_t LentSize = 0;
  VendorResult Result = 0;
  int32_t References = 0;  // the object's count after AddRef and Release

  // "Method slot=N args=a,b,c text=T thread=N lent=0xADDR:SIZE|none result=0xHHHHHHHH refs=N"
  std::string Line() const;
};

// A journal line back as a call (the inverse of StandinCall::Line). Throws std::invalid_argument on other text.
StandinCall ParseStandinCall(const std::string& line);
// "Method(a,b)" for each call of a vendor method (slot 3 and up), a text argument last in double quotes.
std::vector<std::string> VendorCallTexts(const std::vector<StandinCall>& calls);
// The line of the first client-memory lending that is not taken back (ClientMemoryBufferClear) before any other
// save-group call but the rendering; none when every lending was taken back.
std::optional<std::string> LendingLeftOut(const std::vector<StandinCall>& calls);

// Thread-safe record of the calls, also appended line by line to a file when one is named.
class StandinJournal {
 public:
  explicit StandinJournal(std::string filePath = "") : filePath_(std::move(filePath)) {}
  void Add(const StandinCall& call);
  std::vector<StandinCall> Calls() const;
  // The calls of one method, in order.
  std::vector<StandinCall> CallsOf(std::string_view method) const;
  // Counts one more call of the method and returns its number (1 for the first), for the failure rules.
  int32_t CountCall(const std::string& method);
  // Forgets the calls and the counts.
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<StandinCall> calls_;
  std::map<std::string, int32_t> callCounts_;
  std::string filePath_;
};

// A thread number for the journal, the same for every call from one thread.
uint64_t StandinThreadNumber();

namespace Standin {

// Creates the server object and asks it for the interface, as a class factory would. The object keeps pointers to
// the config and the journal, which must outlive it. The "CreateInstance" failure applies here.
VendorResult CreateServer(const StandinConfig& config, StandinJournal& journal, const VendorGuid& interfaceId,
                          void** object);
// References held on all stand-in objects of the process; 0 once every object was released.
int32_t LiveReferences();
// Stand-in objects alive in the process.
int32_t LiveObjects();

}  // namespace Standin
