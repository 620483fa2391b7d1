// `find_processes <executable path>`: prints, one per line, the ids of the running processes
// whose program is the file at that path. End-to-end tests use it to count the copies of a
// program that another program started: a process the system lists has been started, whether
// or not it has got round to writing anything yet.

#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/process_util.h"
#include "common/strings.h"

#ifdef _WIN32
#include <windows.h>

#include "common/win_util.h"
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace {

// The file the process runs, as the system names it; empty when it cannot be asked (a process
// of another user, or one that has ended).
std::u16string ProgramOf(halvex::ProcessId pid) {
#ifdef _WIN32
  halvex::ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.IsValid())
    return std::u16string();
  wchar_t path[32768];
  DWORD size = sizeof(path) / sizeof(path[0]);
  if (!QueryFullProcessImageNameW(process.Get(), 0, path, &size))
    return std::u16string();
  return halvex::FromWide(path);
#else
  char path[PATH_MAX + 1];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, PATH_MAX);
  return n > 0 ? halvex::Utf8ToWide(std::string(path, static_cast<size_t>(n))) : std::u16string();
#endif
}

bool SameProgram(const std::u16string& a, const std::u16string& b) {
#ifdef _WIN32
  return halvex::EqualsIgnoringAsciiCase(a, b);
#else
  return a == b;
#endif
}

}  // namespace

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() != 2)
    return 2;
  std::vector<halvex::ProcessId> ids;
  if (!halvex::FindProcessIds(halvex::GetFileNamePart(args[1]), ids))
    return 3;
  for (halvex::ProcessId pid : ids) {
    if (SameProgram(ProgramOf(pid), args[1]))
      std::printf("%lu\n", static_cast<unsigned long>(pid));
  }
  return std::fflush(stdout) == 0 ? 0 : 4;
}
