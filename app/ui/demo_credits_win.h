// The credits window: a borderless window laid over the main window, drawn at about 30 frames per second on its own
// thread ("DemoCredits") with the music looping, closed by any key, a click or a large mouse movement. The sound
// feedback is muted while it runs and restored to what it was.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace DemoCredits {

// Starts the credits over `owner` unless they are running already. UI thread.
void Start(HWND owner);
bool IsRunning();

void DemoThread();
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void Present(HWND window);
std::vector<uint8_t> LoadModule();
void StartMusic(HWND window);
void Cleanup();

// Test seam: the module bytes used instead of the program's resource (none: the resource again).
void SetModuleForTest(std::optional<std::vector<uint8_t>> module);

}  // namespace DemoCredits
