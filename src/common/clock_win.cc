#include "common/clock.h"

#include <windows.h>

namespace halvex {

uint32_t TickCount32() {
  return GetTickCount();
}

}  // namespace halvex
