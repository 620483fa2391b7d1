#include <windows.h>

void* ProgramInstance() {
  return GetModuleHandleW(nullptr);
}
