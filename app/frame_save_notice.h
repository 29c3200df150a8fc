// The rolls whose frames the start-up check found unsaved (a frame save that did not finish, or one still waiting
// when the program closed), and what the window says of them: Shift+R saves the roll the notice names, one roll
// after another, newest first, before it goes back to the newest roll of the output folder.
//
// Thread: the UI thread alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace PakonScan {

class FrameSaveNotice {
 public:
  // The start-up check's roll folders, newest first; replaces any earlier list.
  void Set(std::vector<std::string> rollFolders);
  // The full roll that Shift+R saves while a roll is listed: that of the first listed roll. A listed roll that no
  // longer holds a full roll is dropped, with a log line. None when no roll is listed.
  std::optional<std::string> NextFullroll();
  // The roll leaves the list: a run saved its frames, or saving them failed (the next start names it again). True
  // when it was listed.
  bool Remove(const std::string& rollFolder);
  size_t Count() const { return folders_.size(); }

  // The status line for the first listed roll, empty when none.
  std::string StatusText() const;
  // The same, short enough for the film message, empty when none.
  std::string FilmMessage() const;

 private:
  std::vector<std::string> folders_;
};

}  // namespace PakonScan
