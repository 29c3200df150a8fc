// What the save pipeline needs of the program around it: a way to post messages to the main window and the
// operator's settings. Both sit behind small interfaces so that the pipeline runs without windows or a registry.
#pragma once

#include <cstdint>
#include <string>

namespace SavePipeline {

// The main window as the pipeline holds it (an HWND in the Windows program); never dereferenced.
using WindowHandle = void*;

class IMessagePoster {
 public:
  virtual ~IMessagePoster() = default;
  // Queues the message for the window and returns at once; failures are ignored.
  virtual void Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

class ISaveSettings {
 public:
  virtual ~ISaveSettings() = default;
  // The output directory, ending with the path separator; read afresh on every call. May throw.
  virtual std::string OutputDirectory() = 0;
  // The film type selected for scanning (a FilmColor value). A run reads it once, when it starts.
  virtual int32_t CurrentFilmColor() = 0;
  // The program's log folder, where the frame detector keeps its own "save_log.txt" (apart from the pipeline's
  // file of that name in the output directory).
  virtual std::string LogDirectory() = 0;
  // Whether the scanner save also writes the colour-corrected full-roll positive (the "SaveFullrollPositive"
  // preference, on unless set to 0). A run reads it once, when it starts.
  virtual bool SaveFullrollPositive() { return true; }
};

// The platform's poster: PostMessageA on Windows; elsewhere there are no windows and messages are dropped.
IMessagePoster& MessagePoster();
// The installed settings (the program installs the operator's preferences at start-up). Until then every call of
// the result throws std::runtime_error("No save settings installed").
ISaveSettings& Settings();
// Replace the poster or the settings until called again with nullptr. Only while no run is active.
void SetMessagePoster(IMessagePoster* poster);
void SetSettings(ISaveSettings* settings);

}  // namespace SavePipeline
