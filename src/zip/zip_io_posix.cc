#include "zip/zip_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "common/strings.h"

namespace halvex {
namespace zip {

namespace {

CivilTime ToCivil(const struct tm& parts) {
  CivilTime civil;
  civil.year = parts.tm_year + 1900;
  civil.month = parts.tm_mon + 1;
  civil.day = parts.tm_mday;
  civil.hour = parts.tm_hour;
  civil.minute = parts.tm_min;
  civil.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second
  return civil;
}

CivilTime UtcCivil(time_t seconds) {
  struct tm parts = {};
  if (gmtime_r(&seconds, &parts) == nullptr)
    return CivilTime();
  return ToCivil(parts);
}

CivilTime LocalCivil(time_t seconds) {
  struct tm parts = {};
  if (localtime_r(&seconds, &parts) == nullptr)
    return CivilTime();
  return ToCivil(parts);
}

// The facts of an open file, with its birth time where the kernel and the file system keep
// one (the nearest thing to the creation time Windows records), else the status-change time.
struct FileFacts {
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  time_t modified = 0;
  time_t accessed = 0;
  time_t created = 0;
};

bool ReadFacts(int fd, FileFacts& facts) {
  struct statx stx = {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
    facts.mode = stx.stx_mode;
    facts.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    facts.inode = stx.stx_ino;
    facts.size = stx.stx_size;
    facts.modified = stx.stx_mtime.tv_sec;
    facts.accessed = stx.stx_atime.tv_sec;
    facts.created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
    return false;
  facts.mode = st.st_mode;
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.modified = st.st_mtim.tv_sec;
  facts.accessed = st.st_atim.tv_sec;
  facts.created = st.st_ctim.tv_sec;
  return true;
}

}  // namespace

std::string EntryNameFromNative(const NativePath& relative) {
  return relative;
}

EntryTimes CurrentTimes() {
  time_t now = time(nullptr);
  EntryTimes times;
  times.modified_local = LocalCivil(now);
  times.modified_utc = times.accessed_utc = times.created_utc = UtcCivil(now);
  return times;
}

bool DeleteArchiveFile(const NativePath& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

File CreateArchiveFile(const NativePath& path) {
  File file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                 kOwnerOnlyPermissions));
  // The umask only narrows what open asks for, and an archive that was already there keeps
  // its old mode: either way the backup ends up readable by its owner alone.
  if (file.IsValid() && fchmod(file.Get(), kOwnerOnlyPermissions) != 0)
    return File();
  // Windows opens the archive without sharing; the nearest here is an exclusive lock, which
  // cooperating programs (and our own second instance) respect. It only helps, so a file
  // system without locks is no reason to fail.
  if (file.IsValid())
    flock(file.Get(), LOCK_EX | LOCK_NB);
  return file;
}

uint32_t MissingPathError() {
  return ENOENT;
}

uint32_t NotAFolderError() {
  return ENOTDIR;
}

bool OpenSourceFile(const Folder& folder,
                    const NativePath& name,
                    const File& archive,
                    File& file,
                    SourceInfo& info) {
  // O_NOFOLLOW: a link is never read through, whatever it points to. Non-blocking, so a FIFO
  // put where a file was listed cannot hang the backup; it is refused below like any other
  // non-file.
  File source(
      openat(folder.handle(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!source.IsValid())
    return false;
  FileFacts facts;
  if (!ReadFacts(source.Get(), facts) || !S_ISREG(facts.mode))
    return false;
  // The archive being written may lie inside the walked folder. Windows refuses to open it
  // (it is held without sharing); refuse it here too, so the walk ends at the same place.
  struct stat own;
  if (archive.IsValid() && fstat(archive.Get(), &own) == 0 && own.st_dev == facts.device &&
      own.st_ino == facts.inode)
    return false;
  posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  bool hidden = name.compare(0, 1, ".") == 0;
  bool read_only = (facts.mode & S_IWUSR) == 0;
  info.dos_attributes = 0x20 | (read_only ? 0x01 : 0) | (hidden ? 0x02 : 0);
  info.executable = (facts.mode & S_IXUSR) != 0;
  info.size = facts.size;
  info.times.modified_local = LocalCivil(facts.modified);
  info.times.modified_utc = UtcCivil(facts.modified);
  info.times.accessed_utc = UtcCivil(facts.accessed);
  info.times.created_utc = UtcCivil(facts.created);
  file = std::move(source);
  return true;
}

TargetKind InspectTarget(const Folder& folder, const NativePath& name) {
  switch (folder.Inspect(name)) {
    case EntryKind::kMissing:
      return TargetKind::kMissing;
    case EntryKind::kLink:
      return TargetKind::kLink;
    case EntryKind::kFile:
      break;
    case EntryKind::kFolder:
      errno = EISDIR;
      return TargetKind::kRefused;
    default:
      // A FIFO or a device is no file of ours.
      errno = EPERM;
      return TargetKind::kRefused;
  }
  // A file we may not write stays as it is, as it would if it were overwritten in place. A
  // running program's file (ETXTBSY, where the kernel reports it) is replaced all the same:
  // the rename leaves the running copy its own data.
  if (faccessat(folder.handle(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != ETXTBSY)
    return TargetKind::kRefused;
  return TargetKind::kFile;
}

namespace {

// Folder::CreateNew, for reading too (a writable shared mapping needs it).
File CreateNewReadWrite(const Folder& folder, const NativePath& name, uint32_t permissions) {
  File file(openat(folder.handle(), name.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(permissions)));
  if (file.IsValid() && fchmod(file.Get(), static_cast<mode_t>(permissions)) != 0) {
    unlinkat(folder.handle(), name.c_str(), 0);
    return File();
  }
  return file;
}

}  // namespace

File CreateTemporaryFile(const Folder& folder,
                         const NativePath& name,
                         uint32_t permissions,
                         bool mappable) {
  auto create = [&] {
    return mappable ? CreateNewReadWrite(folder, name, permissions)
                    : folder.CreateNew(name, permissions);
  };
  File file = create();
  if (!file.IsValid() && errno == EEXIST && folder.Remove(name))
    file = create();
  return file;
}

bool FileView::MapForReading(const File& file) {
  struct stat st;
  if (!file.IsValid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return Map(file, static_cast<uint64_t>(st.st_size), false);
}

bool FileView::MapForWriting(const File& file, uint64_t size) {
  if (!file.IsValid() || size > static_cast<uint64_t>(INT64_MAX))
    return false;
  // Blocks written through a shared mapping are only allocated when the pages are written
  // back; on a full disk that would be a SIGBUS. Taking the room first makes it an error.
  if (size > 0) {
    int error = posix_fallocate(file.Get(), 0, static_cast<off_t>(size));
    if (error != 0) {
      errno = error;
      return false;
    }
  }
  return Map(file, size, true);
}

bool FileView::Map(const File& file, uint64_t size, bool writable) {
  Unmap();
  if (size > SIZE_MAX) {
    errno = EFBIG;
    return false;
  }
  if (size == 0)
    return true;
  void* address = mmap(nullptr, static_cast<size_t>(size),
                       writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, file.Get(), 0);
  if (address == MAP_FAILED)
    return false;
  // Both files are gone through from start to end (with jumps back into the old one).
  madvise(address, static_cast<size_t>(size), MADV_SEQUENTIAL);
  address_ = static_cast<unsigned char*>(address);
  size_ = size;
  return true;
}

void FileView::Release(uint64_t offset, uint64_t size) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (address_ == nullptr || offset >= size_)
    return;
  uint64_t end = size_ - offset < size ? size_ : offset + size;
  uint64_t first = (offset + page - 1) / page * page;
  uint64_t last = end == size_ ? end : end / page * page;
  if (last <= first)
    return;
  // A shared mapping's dirty pages stay dirty in the file cache when the process lets go of
  // them: nothing written is lost, and nothing is written out early either.
  madvise(address_ + first, static_cast<size_t>(last - first), MADV_DONTNEED);
}

void FileView::Unmap() {
  if (address_ != nullptr)
    munmap(address_, static_cast<size_t>(size_));
  address_ = nullptr;
  size_ = 0;
}

ReplaceResult ReplaceTarget(const Folder& folder,
                            const NativePath& temporary,
                            const NativePath& target,
                            TargetKind kind,
                            File& old) {
  // Our lock on the old file, held across the rename: whoever locks it after us finds it
  // already replaced by name. A link is not opened: it is replaced as the name it is.
  File locked;
  if (kind == TargetKind::kFile) {
    locked = folder.OpenForReading(target);
    if (locked.IsValid() && flock(locked.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return ReplaceResult::kBusy;
  }
  if (folder.Rename(temporary, folder, target, true)) {
    old = std::move(locked);
    return ReplaceResult::kDone;
  }
  return errno == ETXTBSY || errno == EBUSY ? ReplaceResult::kBusy : ReplaceResult::kFailed;
}

bool BusyTargetsMoveAside() {
  return false;
}

}  // namespace zip
}  // namespace halvex
