#pragma once

// Linux-only helpers shared by the *_posix.cc files: an owner for file descriptors and the
// user's private scratch folder.

#include <unistd.h>

#include <string>

namespace halvex {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { Reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// /tmp/halvex-<uid> (no trailing '/'): created with mode 0700 when missing; empty when it is a
// link, not a folder, or not owned by the current user, since another user could otherwise
// plant links where we write.
std::string PrivateScratchFolder();

// Creates |folder| with mode 0700 when missing and returns it; empty when it is a link, not a
// folder, or not owned by the current user. Tightens its mode to 0700 when it is ours.
std::string EnsurePrivateFolder(const std::string& folder);

// Creates |folder| with mode 0700 when missing and returns it; empty when it is a link, not a
// folder, not owned by the effective user, or writable by its group or by others. Stricter
// than EnsurePrivateFolder: a folder that others could write may already hold what they put
// there, so it is not tightened and used but refused. For what an elevated program keeps.
std::string EnsureOwnerOnlyFolder(const std::string& folder);

// Reads a whole small file (a /proc entry); false when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& contents);

// Makes SIGPIPE ignored for the whole process; every program we ship calls it first thing. A
// reader of our standard output that went away (a client that started the updater with a pipe
// and that the updater has just ended) then turns the next write into an EPIPE error instead of
// ending the process in the middle of an update. Programs we start get the default back
// (RunProgram).
void IgnoreBrokenPipeSignal();

}  // namespace halvex
