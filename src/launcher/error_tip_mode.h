#pragma once

// What the launcher's error window says, chosen by the launcher's window-free side and shown
// by its window side: a header of its own, so the side that starts the client includes nothing
// of the window.

#include <cstdint>

namespace halvex {

enum class ErrorTipMode : uint8_t {
  kUnsupportedSystem = 0,  // the system is older than the client supports
  kStartFailed = 1,        // the client could not be started
};

}  // namespace halvex
