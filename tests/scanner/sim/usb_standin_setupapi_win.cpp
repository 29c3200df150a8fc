// The stand-in "setupapi.dll": its six SetupDi functions are forwarded to the stand-in "winusb.dll", which holds
// the one simulated scanner both libraries show. Nothing of its own but the entry point.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
