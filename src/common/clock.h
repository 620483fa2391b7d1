#pragma once

#include <cstdint>

namespace halvex {

// Milliseconds since the system started, truncated to 32 bits (wraps after about 49.7 days).
uint32_t TickCount32();

}  // namespace halvex
