// The guard on Linux, in the user's private runtime folder:
//   <mutex>.instance  flock()ed by the holder for its whole life: "the guard exists". The
//                     kernel drops the lock when the holder dies, however it dies.
//   <mutex>.lock      flock()ed around every access to the block, like the Windows mutex.
//   <memory>          the kGuardBlockSize-byte block, mapped shared.
// Acquiring takes the access lock before the instance lock, so a second copy that finds the
// guard taken always reads a block the holder has finished writing, never a dead holder's.

#include "updater/instance_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <string>

#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

int guard_mutex = -1;   // the instance lock, held until exit
int guard_memory = -1;  // the block file, kept open like the Windows mapping

std::string RuntimeFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st;
    if (lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) == 0)
      return runtime;
  }
  return PrivateScratchFolder();
}

ScopedFd OpenInFolder(const std::string& folder, const std::u16string& name, int flags) {
  if (folder.empty())
    return ScopedFd();
  std::string path = folder + "/" + WideToUtf8(name);
  return ScopedFd(open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
}

bool Lock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

// Takes the access lock; the returned descriptor holds it until it is closed.
ScopedFd TakeAccessLock(const std::string& folder, const InstanceGuardNames& names) {
  ScopedFd lock = OpenInFolder(folder, std::u16string(names.mutex) + u".lock", O_RDWR | O_CREAT);
  if (!lock.IsValid() || !Lock(lock.Get(), LOCK_EX))
    return ScopedFd();
  return lock;
}

// Maps the block of an open block file, refusing a file too short to hold it (touching a
// page past its end would kill the process).
uint8_t* MapBlock(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kGuardBlockSize)
    return nullptr;
  void* view = mmap(nullptr, kGuardBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : static_cast<uint8_t*>(view);
}

template <typename Use>
bool WithBlock(const InstanceGuardNames& names, Use use) {
  std::string folder = RuntimeFolder();
  ScopedFd lock = TakeAccessLock(folder, names);
  if (!lock.IsValid())
    return false;
  ScopedFd memory = OpenInFolder(folder, names.memory, O_RDWR);
  if (!memory.IsValid())
    return false;
  uint8_t* block = MapBlock(memory.Get());
  if (block == nullptr)
    return false;
  use(block);
  munmap(block, kGuardBlockSize);
  return true;
}

int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

bool AcquireInstanceGuard(const InstanceGuardNames& names) {
  std::string folder = RuntimeFolder();
  ScopedFd lock = TakeAccessLock(folder, names);
  if (!lock.IsValid())
    return false;
  ScopedFd instance =
      OpenInFolder(folder, std::u16string(names.mutex) + u".instance", O_RDWR | O_CREAT);
  if (!instance.IsValid() || !Lock(instance.Get(), LOCK_EX | LOCK_NB))
    return false;  // EWOULDBLOCK: a running copy holds it
  // A block left by a holder that died is simply written anew.
  ScopedFd memory = OpenInFolder(folder, names.memory, O_RDWR | O_CREAT);
  if (!memory.IsValid() || ftruncate(memory.Get(), kGuardBlockSize) != 0)
    return false;
  uint8_t* block = MapBlock(memory.Get());
  if (block == nullptr)
    return false;
  InitialiseGuardBlock(block, static_cast<uint32_t>(getpid()));
  munmap(block, kGuardBlockSize);
  guard_mutex = instance.Release();
  guard_memory = memory.Release();
  return true;
}

bool HoldsInstanceGuard() {
  return guard_mutex >= 0 || guard_memory >= 0;
}

bool PublishWindow(const InstanceGuardNames& names, GuardWindow window, int32_t state) {
  return WithBlock(names, [&](uint8_t* block) { WriteGuardWindow(block, window, state); });
}

bool ReadPublishedWindow(const InstanceGuardNames& names, GuardWindow& window, int32_t& state) {
  window = 0;
  return WithBlock(names, [&](uint8_t* block) { ReadGuardWindow(block, window, state); });
}

void RaisePublishedWindow(GuardWindow window) {
  // Without a display there is no window to raise; a stale id is ignored rather than letting
  // Xlib's default handler end the process.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return;
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  XRaiseWindow(display, static_cast<Window>(window));
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}

}  // namespace halvex
