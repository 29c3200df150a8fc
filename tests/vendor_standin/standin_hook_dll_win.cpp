// A developer hook library for the tests of the "HookLibraryPath" setting: it only has to load, and does nothing.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
