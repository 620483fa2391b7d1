// A library that nothing should load: the library search test plants it beside a program
// under a name the program asks for by its bare name.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
