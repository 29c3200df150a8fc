// A file that the build turned into constant bytes of the program (see resources/embed_files.cmake).
#pragma once

#include <cstddef>
#include <cstdint>

struct EmbeddedFile {
  const char* name;
  const uint8_t* data;
  size_t size;
};

// The sound clips of resources/sounds, by file name.
extern const EmbeddedFile kSoundClipFiles[];
extern const size_t kSoundClipFilesCount;
