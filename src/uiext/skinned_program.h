#pragma once

// What each program with a skinned window sets up before its first window: the drop shadow's
// window class, the framework's module instance, and "<program folder>/skin/image" as the
// folder the skins' pictures are read from. UI thread, once per program.

namespace DuiLib {

void PrepareSkinnedProgram(void* instance);

}  // namespace DuiLib
