#include "app/pending_services.h"

#include <mutex>
#include <set>
#include <string_view>

#include "base/console.h"

namespace {

// One line per missing feature and run, so a timer that calls a stand-in ten times a second does not fill the log.
void NotAvailable(std::string_view line) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> said;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said.emplace(line).second) return;
  }
  Console::WriteLine(std::string(line) + " not available in this build");
}

}  // namespace

void PakonScan::HandleScanLine(IScannerDriver&, const ScanLineEventArgs&) {
  NotAvailable("[PakonScan] Scan recording");
}
void PakonScan::HandleRawReadout(IScannerDriver&, const ScanLineEventArgs&) {}
void PakonScan::HandleFilmEvent(IScannerDriver&, const FilmEventArgs&) {
  NotAvailable("[PakonScan] Film-event handling");
}
void PakonScan::CompleteStreamingWriters() {}
void PakonScan::RecoverUnfinishedScans() { NotAvailable("[RECOVERY] Crash recovery"); }
