// The rolls whose frames the start-up check found unsaved (a frame save that did not finish, or one still waiting
// when the program closed), and what the window says of them: Shift+R saves the roll the notice names, one roll
// after another, newest first, before it goes back to the newest roll of the output folder. A press on a roll that
// cannot be saved says why and saves no other roll.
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
  // What Shift+R does while a roll is listed: it saves the first listed roll, and only that one.
  struct Press {
    std::string rollFolder;               // the roll the notice names
    std::optional<std::string> fullroll;  // its full roll; none when nothing can be saved from it any more
  };
  // The first listed roll and its full roll. A listed roll that no longer holds a full roll it can be cut from leaves
  // the list (and its note of unsaved frames goes, with a log line): that press saves nothing. None when no roll is
  // listed.
  std::optional<Press> NextPress();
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
