#pragma once

// One running copy per program. The first copy takes a named guard and publishes its main
// window in a small shared block; a later copy finds the guard taken, hands the published
// window to its caller to raise, and ends. The guard only stores a window handle: raising it
// is the window layer's job. Called from the main thread only. The guard is held until the
// process ends, and a holder that dies frees it.
//
// Shared block (kGuardBlockSize bytes, little-endian, packed):
//   0 u32 block_size (8024)   4 u32 initialised (1)   8 u32 owner_pid
//   12 i64 window_handle (sign-extended from 32 bits)   20 i32 state   24.. zero

#include <cstddef>
#include <cstdint>
#include <functional>

namespace halvex {

struct InstanceGuardNames {
  const char16_t* mutex;
  const char16_t* memory;
};

inline constexpr InstanceGuardNames kUpdaterGuardNames = {u"E159D5C8D8A94EF4BAD3E01EE44C3A64",
                                                          u"041701EB391648C7BA73F7066DB5DBC2"};
inline constexpr InstanceGuardNames kLauncherGuardNames = {u"3FC4CDC481A74C22B93DCFDE34ACA7B5",
                                                           u"8577C92A5CEC429C8E697E3229D667E6"};

inline constexpr uint32_t kGuardBlockSize = 8024;

// A window as the guard stores it: a Win32 HWND or an X11 window id. Only the low 32 bits
// travel between processes.
using GuardWindow = uintptr_t;

// True when this process created the guard fresh; it then holds it for its lifetime.
bool AcquireInstanceGuard(const InstanceGuardNames& names);

// Whether AcquireInstanceGuard has succeeded in this process.
bool HoldsInstanceGuard();

// Writes the window and state into the shared block of a running guard holder.
bool PublishWindow(const InstanceGuardNames& names, GuardWindow window, int32_t state);

// Reads them back; |window| is set to 0 first. False when there is no block to read.
bool ReadPublishedWindow(const InstanceGuardNames& names, GuardWindow& window, int32_t& state);

// The start-up check both windowed programs run first: true to go on running (guard taken, or
// it could not be read and we run unprotected), false when another copy runs; |raise| has then
// been called with its published window (when it has published one) and the caller ends.
bool TakeGuardOrHandOver(const InstanceGuardNames& names, void (*raise)(GuardWindow window));

// Runs |use| on the mapped block of a running holder while holding the guard's access lock, so
// it never sees a half-written block. False when there is no holder's block to map.
// Implemented per platform.
bool WithGuardBlock(const InstanceGuardNames& names, const std::function<void(uint8_t*)>& use);

// The block's layout, shared by the platform implementations and readable by tests.
void InitialiseGuardBlock(uint8_t* block, uint32_t owner_pid);
void WriteGuardWindow(uint8_t* block, GuardWindow window, int32_t state);
void ReadGuardWindow(const uint8_t* block, GuardWindow& window, int32_t& state);

}  // namespace halvex
