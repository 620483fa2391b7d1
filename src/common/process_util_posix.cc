// Linux process helpers: /proc stands in for the process snapshot, SIGKILL for
// TerminateProcess, and a detached double fork for the shell start.

#include "common/process_util.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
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

extern char** environ;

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

// Ends |pid| and waits until it is gone. |pidfd| refers to that process when valid (opened
// before anything was decided about it, so a new process that reused the id is never hit).
void TerminateAndWait(pid_t pid, const ScopedFd& pidfd) {
  if (pidfd.IsValid()) {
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
  // Kernels without pidfd: signal by id and watch /proc.
  if (kill(pid, SIGKILL) != 0)
    return;
  while (!ProcessEnded(pid)) {
    struct timespec delay = {0, 5 * 1000 * 1000};
    nanosleep(&delay, nullptr);
  }
}

// Opens a pidfd for |pid|; false when the process has ended meanwhile.
bool OpenProcessFd(pid_t pid, ScopedFd& pidfd) {
  pidfd.Reset(PidfdOpen(pid));
  return pidfd.IsValid() || errno != ESRCH;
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

// Who a started program runs as when it must not inherit our rights, with everything the
// child needs already computed: after fork only async-signal-safe calls are allowed, so no
// user or group database lookup can happen there (initgroups would do one).
struct StartIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::vector<std::string> environment;  // the started program's whole environment
};

// Starts argv[0] with the given arguments in a new session, as a grandchild that init adopts,
// so no zombie is left behind and the caller never waits for it. With |identity| the program
// gets that user's groups, group and user id (in this order: once the user id is dropped the
// others can no longer be changed) and that environment; a failure to drop any of them ends
// the child before exec, so the program never runs with our rights instead. True once exec
// succeeded; an exec or drop failure travels back through a close-on-exec pipe.
bool SpawnDetached(const std::vector<std::string>& args, const StartIdentity* identity = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (identity != nullptr) {
    for (const std::string& e : identity->environment)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  // Descriptors we hold without close-on-exec (a library's, an inherited one) must not reach a
  // program that runs with fewer rights than we have.
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536)
    max_fd = 65536;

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
      if (identity != nullptr) {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
        if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
#endif
        {
          for (int fd = 3; fd < max_fd; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
            setgid(identity->gid) != 0 || setuid(identity->uid) != 0) {
          int error = errno;
          (void)!write(fds[1], &error, sizeof(error));
          _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
      } else {
        execv(argv[0], argv.data());
      }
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

// Reads a user id written in decimal, as pkexec writes PKEXEC_UID; nothing else is accepted.
bool ParseUserId(const char* text, uid_t& uid) {
  if (text == nullptr || !IsAllDigits(text) || strlen(text) > 10)
    return false;
  unsigned long long value = strtoull(text, nullptr, 10);
  if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1)))
    return false;
  uid = static_cast<uid_t>(value);
  return true;
}

// The user |uid| as a started program should be: the account's group and its supplementary
// groups (as initgroups would set them), and our environment with the account's own home,
// names, shell and runtime folder instead of ours. False for an id without an account.
bool IdentityOfUser(uid_t uid, StartIdentity& identity) {
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  int error;
  while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error != 0 || found == nullptr)
    return false;
  identity.uid = entry.pw_uid;
  identity.gid = entry.pw_gid;
  int count = 32;
  for (int tries = 0; tries < 8; ++tries) {
    identity.groups.resize(static_cast<size_t>(count));
    int wanted = count;
    if (getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &wanted) >= 0) {
      identity.groups.resize(static_cast<size_t>(wanted));
      break;
    }
    if (wanted <= count)
      return false;
    count = wanted;
  }
  if (identity.groups.empty() || identity.groups.size() > static_cast<size_t>(NGROUPS_MAX))
    return false;

  // Ours are root's; the program is told nothing about pkexec.
  const char* const kReplaced[] = {
      "HOME", "USER", "LOGNAME", "SHELL", "XDG_RUNTIME_DIR", "PKEXEC_UID",
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry_text = *e;
    std::string name = entry_text.substr(0, entry_text.find('='));
    bool replaced = false;
    for (const char* r : kReplaced)
      replaced = replaced || name == r;
    if (!replaced)
      identity.environment.push_back(entry_text);
  }
  identity.environment.push_back(std::string("HOME=") + entry.pw_dir);
  identity.environment.push_back(std::string("USER=") + entry.pw_name);
  identity.environment.push_back(std::string("LOGNAME=") + entry.pw_name);
  identity.environment.push_back(std::string("SHELL=") +
                                 (entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh"));
  // The user's own runtime folder when the session has one; root's would be unusable.
  std::string runtime = "/run/user/" + std::to_string(entry.pw_uid);
  struct stat st;
  if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == entry.pw_uid)
    identity.environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  return true;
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

namespace {

// Ends the processes of that name, only those whose program file lies in |folder| when one is
// given.
void KillProcesses(const std::u16string& exe_name, const std::u16string* folder) {
  std::vector<ProcessId> ids;
  FindProcessIds(exe_name, ids);
  for (ProcessId id : ids) {
    if (id == 0 || id > static_cast<ProcessId>(INT_MAX))
      continue;
    // The pidfd first: if the process ends and its id is reused while we look at its program
    // file, the signal goes to the ended process and nobody else.
    ScopedFd pidfd;
    if (!OpenProcessFd(static_cast<pid_t>(id), pidfd))
      continue;
    std::u16string program;
    if (folder != nullptr &&
        !(GetProcessProgramPath(id, program) && IsFileInFolder(program, *folder)))
      continue;
    TerminateAndWait(static_cast<pid_t>(id), pidfd);
  }
}

}  // namespace

bool KillProcessByName(const std::u16string& exe_name) {
  KillProcesses(exe_name, nullptr);
  return true;
}

bool KillProcessByNameInFolder(const std::u16string& exe_name, const std::u16string& folder) {
  KillProcesses(exe_name, &folder);
  return true;
}

bool GetProcessProgramPath(ProcessId pid, std::u16string& path) {
  if (pid == 0)
    return false;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0)
    return false;  // another user's process (without root), a kernel thread, or gone
  std::string target(buffer, static_cast<size_t>(n));
  // The kernel appends " (deleted)" once the running file has been deleted or replaced (as
  // the updater replaces programs); the process still runs what was at that path. The suffix
  // is dropped only when the file really is unlinked, so a file whose name ends that way
  // keeps its name.
  size_t suffix = sizeof(kDeletedSuffix) - 1;
  struct stat st;
  if (target.size() > suffix &&
      target.compare(target.size() - suffix, suffix, kDeletedSuffix) == 0 &&
      stat(link.c_str(), &st) == 0 && st.st_nlink == 0)
    target.resize(target.size() - suffix);
  path = Utf8ToWide(target);
  return true;
}

bool IsFileInFolder(const std::u16string& path, const std::u16string& folder) {
  size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos || slash + 1 == path.size())
    return false;
  std::u16string parent = path.substr(0, slash);
  std::u16string wanted = folder;
  while (!wanted.empty() && wanted.back() == u'/')
    wanted.pop_back();
  return !folder.empty() && parent == wanted;
}

void IgnoreBrokenPipeSignal() {
  signal(SIGPIPE, SIG_IGN);
}

namespace {

// The argument vector RunProgram starts |file| with: an executable with the parameters split
// by the Windows rules, any other file handed to xdg-open. False when there is nothing to
// start.
bool ProgramArguments(const std::u16string& file,
                      const std::u16string& parameters,
                      std::vector<std::string>& args) {
  if (file.empty() || HasNul(file) || HasNul(parameters))
    return false;
  std::string path = ResolveFile(WideToUtf8(file));
  if (path.empty())
    return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  if (IsExecutableFile(path)) {
    args.push_back(path);
    for (std::string& a : SplitParameters(parameters))
      args.push_back(std::move(a));
    return true;
  }
  // A document opens in the program the desktop associates with it.
  std::string opener = FindInPath("xdg-open");
  if (opener.empty())
    return false;
  args = {opener, AbsolutePath(path)};
  return true;
}

}  // namespace

bool RunProgram(const std::u16string& file, const std::u16string& parameters) {
  std::vector<std::string> args;
  return ProgramArguments(file, parameters, args) && SpawnDetached(args);
}

bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) {
  const char* requester = getenv("PKEXEC_UID");
  if (geteuid() != 0 || requester == nullptr || *requester == '\0')
    return RunProgram(file, parameters);
  // We are root because pkexec made us so for the user it names: the program goes back to
  // that user. Anything unclear about who that is fails the start instead of running it as
  // root.
  uid_t uid;
  StartIdentity identity;
  if (!ParseUserId(requester, uid) || !IdentityOfUser(uid, identity))
    return false;
  std::vector<std::string> args;
  return ProgramArguments(file, parameters, args) && SpawnDetached(args, &identity);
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
