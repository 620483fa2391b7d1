#include "common/folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/posix_util.h"

namespace halvex {

struct Folder::State {
  ScopedFd fd;
  NativePath path;
};

namespace {

// One name inside a folder: no separator, and neither "." nor "..", which would leave it.
bool IsPlainName(const NativePath& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == NativePath::npos;
}

}  // namespace

Folder Folder::OpenNative(const NativePath& path) {
  auto state = std::make_shared<State>();
  state->fd.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->fd.IsValid())
    return Folder();
  state->path = path;
  return Folder(std::move(state));
}

const NativePath& Folder::path() const {
  static const NativePath kNone;
  return state_ ? state_->path : kNone;
}

NativeHandle Folder::handle() const {
  return state_ ? state_->fd.Get() : -1;
}

Folder Folder::Child(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return Folder();
  auto state = std::make_shared<State>();
  // O_NOFOLLOW refuses a link at the name, O_DIRECTORY anything that is not a folder.
  state->fd.Reset(openat(handle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!state->fd.IsValid())
    return Folder();
  state->path = JoinNative(state_->path, name);
  return Folder(std::move(state));
}

bool Folder::MakeChild(const NativePath& name) const {
  if (!state_ || !IsPlainName(name) || mkdirat(handle(), name.c_str(), kFolderPermissions) != 0)
    return false;
  // mkdir applies the umask; the folder gets exactly what we ask for.
  ScopedFd made(openat(handle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.IsValid())
    fchmod(made.Get(), kFolderPermissions);
  return true;
}

EntryKind Folder::Inspect(const NativePath& name, uint32_t* permissions) const {
  if (permissions != nullptr)
    *permissions = 0;
  struct stat st;
  if (!state_ || !IsPlainName(name))
    return EntryKind::kOther;
  if (fstatat(handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? EntryKind::kMissing : EntryKind::kOther;
  if (S_ISLNK(st.st_mode))
    return EntryKind::kLink;
  if (S_ISDIR(st.st_mode))
    return EntryKind::kFolder;
  if (!S_ISREG(st.st_mode))
    return EntryKind::kOther;
  if (permissions != nullptr)
    *permissions = st.st_mode & 07777;
  return EntryKind::kFile;
}

File Folder::OpenForReading(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return File();
  // Non-blocking, so a FIFO at the name cannot hang the caller; it is refused below.
  File file(openat(handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.IsValid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return File();
  return file;
}

File Folder::CreateNew(const NativePath& name, uint32_t permissions) const {
  if (!state_ || !IsPlainName(name))
    return File();
  // O_EXCL fails on any name that exists, a link included, so nothing is ever followed.
  File file(openat(handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(permissions)));
  if (file.IsValid() && fchmod(file.Get(), static_cast<mode_t>(permissions)) != 0) {
    unlinkat(handle(), name.c_str(), 0);
    return File();
  }
  return file;
}

bool Folder::Remove(const NativePath& name) const {
  if (!state_ || !IsPlainName(name))
    return false;
  struct stat st;
  if (fstatat(handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (S_ISDIR(st.st_mode))
    return false;
  // unlinkat removes the name itself: a link goes, what it points to stays.
  return unlinkat(handle(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool Folder::RemoveEmptyFolder(const NativePath& name) const {
  // A link at the name is no folder: rmdir refuses it with ENOTDIR.
  return state_ && IsPlainName(name) && unlinkat(handle(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::Rename(const NativePath& from,
                    const Folder& to_folder,
                    const NativePath& to,
                    bool replace) const {
  if (!state_ || !to_folder.state_ || !IsPlainName(from) || !IsPlainName(to))
    return false;
  const int from_fd = handle();
  const int to_fd = to_folder.handle();
  if (replace)
    return renameat(from_fd, from.c_str(), to_fd, to.c_str()) == 0;
  if (renameat2(from_fd, from.c_str(), to_fd, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // A file system without the flag: a second name, then the first one goes. linkat refuses
  // an existing name just as the flag would, and without AT_SYMLINK_FOLLOW it links a link
  // itself.
  if (linkat(from_fd, from.c_str(), to_fd, to.c_str(), 0) != 0)
    return false;
  unlinkat(from_fd, from.c_str(), 0);
  return true;
}

bool Folder::List(std::vector<Entry>& entries) const {
  if (!state_)
    return false;
  // fdopendir takes the descriptor over; the folder keeps its own.
  int fd = openat(handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  while (struct dirent* entry = readdir(dir)) {
    NativePath name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_DIR:
        kind = EntryKind::kFolder;
        break;
      case DT_LNK:
        kind = EntryKind::kLink;
        break;
      case DT_UNKNOWN:  // not every file system fills the type in
        kind = Inspect(name);
        break;
      default:
        kind = EntryKind::kOther;
        break;
    }
    entries.push_back({std::move(name), kind});
  }
  closedir(dir);
  return true;
}

}  // namespace halvex
