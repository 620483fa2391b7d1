#pragma once

// Linux: the launcher's window side as a loadable module (built from error_tip_module_posix.cc
// into "HalvexLauncherUi.so" beside the launcher), and the two C entry points the launcher
// looks up in it.

#include <cstdint>

namespace halvex {

inline constexpr char kLauncherUiModule[] = "HalvexLauncherUi.so";

// int HalvexLauncherShowErrorTip(uint8_t mode): ShowErrorTipWindow with no instance.
inline constexpr char kShowErrorTipSymbol[] = "HalvexLauncherShowErrorTip";
using ShowErrorTipFunction = int (*)(uint8_t mode);

// void HalvexLauncherRaiseWindow(uintptr_t window): RaiseLauncherWindow.
inline constexpr char kRaiseWindowSymbol[] = "HalvexLauncherRaiseWindow";
using RaiseWindowFunction = void (*)(uintptr_t window);

}  // namespace halvex
