// The outcome of a save or reprocess run: what the main window shows when the run ends.
#pragma once

#include <string>

struct SaveResult {
  bool Success = false;
  std::string Message;  // status text for the operator

  bool operator==(const SaveResult&) const = default;
};
