#include <windows.h>

#include <algorithm>
#include <memory>

#include "app/pakon_scan.h"
#include "app/save_preferences.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/log_directory.h"
#include "base/timestamp_writer.h"

namespace PakonScan {
namespace {

bool HasArgument(const std::vector<std::string>& args, const char* option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// Routes standard output through the time-stamped writer into "events.txt". When another copy holds the file
// (it is opened with read sharing only), this process still has to reach the single-instance check, so it logs to
// the console alone.
void InstallLogWriter() {
  const std::string path = LogDirectory::Path() + "\\events.txt";
  std::shared_ptr<TextWriter> console = Console::Out();
  std::shared_ptr<TimestampWriter> writer;
  try {
    writer = TimestampWriter::Create(console, path);
  } catch (const std::exception& error) {
    writer = std::make_shared<TimestampWriter>(console, nullptr);
    Console::SetOut(writer);
    Console::WriteLine(std::string("[LOG] ") + error.what() + "; logging to the console only");
    return;
  }
  Console::SetOut(writer);
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  LogDirectory::Init();

  if (HasArgument(args, "--buildtime")) {
    Console::WriteLine(BuildTimestampText(BuildTimestamp()));
    Console::Flush();
    return 0;
  }

  InstallLogWriter();
  InstallPreferenceSaveSettings();
  Console::WriteLine("[LOG] Log dir: " + LogDirectory::Path() + " (source: " + LogDirectory::Source() + ")");
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  Console::WriteLine("Exiting.");
  Console::Flush();
  return 0;
}

}  // namespace PakonScan
