// The guard on Linux, in the user's private runtime folder:
//   <mutex>.instance  flock()ed by the holder for its whole life: "the guard exists". The
//                     kernel drops the lock when the holder dies, however it dies.
//   <mutex>.lock      flock()ed around every access to the block, like the Windows mutex.
//   <memory>          the kGuardBlockSize-byte block, mapped shared.
// Acquiring takes the access lock before the instance lock, so a second copy that finds the
// guard taken always reads a block the holder has finished writing, never a dead holder's.

#include "single_instance/instance_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

// The instance lock and the block file, held until the process ends, like the Windows handles.
ScopedFd& HeldInstanceLock() {
  static ScopedFd fd;
  return fd;
}
ScopedFd& HeldBlockFile() {
  static ScopedFd fd;
  return fd;
}

// A shared mapping of the block, unmapped when it goes away.
class MappedBlock {
 public:
  // Refuses a file too short to hold the block: touching a page past its end would kill the
  // process.
  explicit MappedBlock(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kGuardBlockSize)
      return;
    void* view = mmap(nullptr, kGuardBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED)
      view_ = static_cast<uint8_t*>(view);
  }
  ~MappedBlock() {
    if (view_ != nullptr)
      munmap(view_, kGuardBlockSize);
  }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  uint8_t* get() const { return view_; }

 private:
  uint8_t* view_ = nullptr;
};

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
  MappedBlock block(memory.Get());
  if (block.get() == nullptr)
    return false;
  InitialiseGuardBlock(block.get(), static_cast<uint32_t>(getpid()));
  HeldInstanceLock() = std::move(instance);
  HeldBlockFile() = std::move(memory);
  return true;
}

bool HoldsInstanceGuard() {
  return HeldInstanceLock().IsValid() || HeldBlockFile().IsValid();
}

bool WithGuardBlock(const InstanceGuardNames& names, const std::function<void(uint8_t*)>& use) {
  std::string folder = RuntimeFolder();
  ScopedFd lock = TakeAccessLock(folder, names);
  if (!lock.IsValid())
    return false;
  ScopedFd memory = OpenInFolder(folder, names.memory, O_RDWR);
  if (!memory.IsValid())
    return false;
  MappedBlock block(memory.Get());
  if (block.get() == nullptr)
    return false;
  use(block.get());
  return true;
}

}  // namespace halvex
