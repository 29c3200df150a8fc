#include "app/ui/audio_output.h"

// The native tree builds the sound logic for its tests only; it never plays anything.
AudioOpenResult OpenAudioOutput(void* /*window*/) {
  return {nullptr, "[AUDIO] dsound.dll not available \xE2\x80\x94 audio disabled"};
}
