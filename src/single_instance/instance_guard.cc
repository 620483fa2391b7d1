#include "single_instance/instance_guard.h"

#include <cstring>

namespace halvex {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

}  // namespace

void InitialiseGuardBlock(uint8_t* block, uint32_t owner_pid) {
  std::memset(block, 0, kGuardBlockSize);
  Put32(block + 0, kGuardBlockSize);
  Put32(block + 4, 1);
  Put32(block + 8, owner_pid);
  // window_handle (12..19) and state (20..23) stay 0 until published.
}

void WriteGuardWindow(uint8_t* block, GuardWindow window, int32_t state) {
  // Window handles are 32-bit values on every system we run on; they are stored
  // sign-extended, as a 32-bit process hands a handle to a 64-bit one.
  int32_t low = static_cast<int32_t>(static_cast<uint32_t>(window));
  Put64(block + 12, static_cast<uint64_t>(static_cast<int64_t>(low)));
  Put32(block + 20, static_cast<uint32_t>(state));
}

void ReadGuardWindow(const uint8_t* block, GuardWindow& window, int32_t& state) {
  window = static_cast<GuardWindow>(Get32(block + 12));
  state = static_cast<int32_t>(Get32(block + 20));
}

bool PublishWindow(const InstanceGuardNames& names, GuardWindow window, int32_t state) {
  return WithGuardBlock(names, [&](uint8_t* block) { WriteGuardWindow(block, window, state); });
}

bool ReadPublishedWindow(const InstanceGuardNames& names, GuardWindow& window, int32_t& state) {
  window = 0;
  return WithGuardBlock(names, [&](uint8_t* block) { ReadGuardWindow(block, window, state); });
}

bool TakeGuardOrHandOver(const InstanceGuardNames& names, void (*raise)(GuardWindow window)) {
  if (HoldsInstanceGuard())
    return true;
  if (AcquireInstanceGuard(names))
    return true;
  GuardWindow window = 0;
  int32_t state = 0;
  if (!ReadPublishedWindow(names, window, state))
    return true;  // nothing readable: run without protection rather than not at all
  if (window != 0 && raise != nullptr)
    raise(window);
  return false;
}

}  // namespace halvex
