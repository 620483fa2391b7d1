// Linux process helpers: /proc stands in for the process snapshot, SIGKILL for
// TerminateProcess, and a detached double fork for the shell start.

#include "common/process_util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "common/command_line.h"
#include "common/file.h"
#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

std::string BaseName(const std::string& path) {
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The bare executable name of a process, as the Windows snapshot would list it. The link
// /proc/<pid>/exe still names a file that was replaced or deleted while the process runs (the
// updater overwrites running programs), with " (deleted)" appended. Processes of other users
// hide that link; their command line's first word stands in.
std::string ProcessExeName(const std::string& pid) {
  char buffer[PATH_MAX + 1];
  std::string proc = "/proc/" + pid;
  ssize_t n = readlink((proc + "/exe").c_str(), buffer, PATH_MAX);
  if (n > 0) {
    std::string target(buffer, static_cast<size_t>(n));
    size_t suffix = sizeof(kDeletedSuffix) - 1;
    if (target.size() > suffix &&
        target.compare(target.size() - suffix, suffix, kDeletedSuffix) == 0)
      target.resize(target.size() - suffix);
    return BaseName(target);
  }
  std::string cmdline;
  if (!ReadSmallFile(proc + "/cmdline", cmdline) || cmdline.empty())
    return std::string();  // kernel threads and processes that are gone
  std::string first = cmdline.substr(0, cmdline.find('\0'));
  // Programs that rewrite their title ("name: worker") have no file of that name; a program
  // path may hold blanks ("Halvex Client/Halvex"), so the whole argument wins when it exists.
  struct stat st;
  if (stat(first.c_str(), &st) != 0)
    first = first.substr(0, first.find(' '));
  return BaseName(first);
}

bool IsAllDigits(const char* s) {
  if (*s == '\0')
    return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9')
      return false;
  }
  return true;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// A process counts as gone when /proc no longer lists it or it is a zombie (it has ended; only
// its parent's wait remains).
bool ProcessEnded(pid_t pid) {
  std::string stat;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", stat))
    return true;
  size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         (stat[close_paren + 2] == 'Z' || stat[close_paren + 2] == 'X');
}

void TerminateAndWait(pid_t pid) {
  ScopedFd pidfd(PidfdOpen(pid));
  if (pidfd.IsValid()) {
    // Signalling through the pidfd cannot hit a new process that reused the id.
#ifdef SYS_pidfd_send_signal
    if (syscall(SYS_pidfd_send_signal, pidfd.Get(), SIGKILL, nullptr, 0) != 0)
      return;  // EPERM: not ours to end, as an OpenProcess refusal on Windows
#else
    if (kill(pid, SIGKILL) != 0)
      return;
#endif
    struct pollfd p = {pidfd.Get(), POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  if (errno == ESRCH)
    return;  // ended meanwhile
  // Kernels without pidfd: signal by id and watch /proc.
  if (kill(pid, SIGKILL) != 0)
    return;
  while (!ProcessEnded(pid)) {
    struct timespec delay = {0, 5 * 1000 * 1000};
    nanosleep(&delay, nullptr);
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first executable of that bare name along PATH, or empty.
std::string FindInPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (path == nullptr)
    return std::string();
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty())
      dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate))
      return candidate;
    start = end + 1;
  }
  return std::string();
}

// Where a shell start finds |file|: a name with a folder is taken as it is; a bare name is
// looked up in the current folder first, then along PATH, as the Windows shell does.
std::string ResolveFile(const std::string& file) {
  if (file.find('/') != std::string::npos)
    return file;
  struct stat st;
  if (stat(file.c_str(), &st) == 0)
    return "./" + file;
  return FindInPath(file);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/')
    return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr)
    return path;
  return std::string(cwd) + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

// Starts argv[0] with the given arguments in a new session, as a grandchild that init adopts,
// so no zombie is left behind and the caller never waits for it. True once exec succeeded; an
// exec failure travels back through a close-on-exec pipe.
bool SpawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);

  pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    // Only async-signal-safe calls from here on: the caller may have other threads.
    // An ignored signal stays ignored across exec; the program we start expects SIGPIPE at its
    // default, as any program started from a shell has it.
    signal(SIGPIPE, SIG_DFL);
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      // Detached like a program the Windows shell starts: no standard streams of ours.
      int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
      execv(argv[0], argv.data());
      int error = errno;
      (void)!write(fds[1], &error, sizeof(error));
      _exit(127);
    }
    if (grandchild < 0) {
      int error = errno;
      (void)!write(fds[1], &error, sizeof(error));
    }
    _exit(0);
  }
  write_end.Reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(read_end.Get(), &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  // End of file without data: the pipe was closed by a successful exec.
  return n == 0;
}

std::vector<std::string> SplitParameters(const std::u16string& parameters) {
  std::vector<std::string> out;
  for (const std::u16string& arg : SplitArguments(parameters))
    out.push_back(WideToUtf8(arg));
  return out;
}

}  // namespace

bool FindProcessIds(const std::u16string& exe_name, std::vector<ProcessId>& ids) {
  FolderLister proc;
  if (!proc.Open("/proc"))
    return false;
  bool any = false;
  std::vector<ProcessId> found;
  std::string entry;
  FolderLister::Kind kind;
  while (proc.Next(entry, kind)) {
    if (!IsAllDigits(entry.c_str()))
      continue;
    any = true;
    std::string name = ProcessExeName(entry);
    if (!name.empty() && EqualsIgnoringAsciiCase(Utf8ToWide(name), exe_name))
      found.push_back(static_cast<ProcessId>(strtoul(entry.c_str(), nullptr, 10)));
  }
  if (!any)
    return false;
  ids.insert(ids.end(), found.begin(), found.end());
  return true;
}

bool KillProcessByName(const std::u16string& exe_name) {
  std::vector<ProcessId> ids;
  FindProcessIds(exe_name, ids);
  for (ProcessId id : ids) {
    if (id == 0 || id > static_cast<ProcessId>(INT_MAX))
      continue;
    TerminateAndWait(static_cast<pid_t>(id));
  }
  return true;
}

void IgnoreBrokenPipeSignal() {
  signal(SIGPIPE, SIG_IGN);
}

bool RunProgram(const std::u16string& file, const std::u16string& parameters) {
  if (file.empty() || HasNul(file) || HasNul(parameters))
    return false;
  std::string path = ResolveFile(WideToUtf8(file));
  if (path.empty())
    return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  std::vector<std::string> args;
  if (IsExecutableFile(path)) {
    args.push_back(path);
    for (std::string& a : SplitParameters(parameters))
      args.push_back(std::move(a));
  } else {
    // A document opens in the program the desktop associates with it.
    std::string opener = FindInPath("xdg-open");
    if (opener.empty())
      return false;
    args = {opener, AbsolutePath(path)};
  }
  return SpawnDetached(args);
}

bool RunProgramAsAdmin(const std::u16string& file, const std::u16string& parameters) {
  if (file.empty() || HasNul(file) || HasNul(parameters))
    return false;
  std::string pkexec = FindInPath("pkexec");
  if (pkexec.empty())
    return false;
  std::string path = ResolveFile(WideToUtf8(file));
  if (path.empty() || !IsExecutableFile(path))
    return false;
  // pkexec wants an absolute program path and keeps its own environment rules.
  std::vector<std::string> args = {pkexec, AbsolutePath(path)};
  for (std::string& a : SplitParameters(parameters))
    args.push_back(std::move(a));
  return SpawnDetached(args);
}

}  // namespace halvex
