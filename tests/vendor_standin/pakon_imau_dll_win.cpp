// The stand-in for the vendor's imaging library, which the COM bridge loads from the server's folder before it
// creates the server. Only its presence matters here; the colour library's exports join it with the colour work.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
