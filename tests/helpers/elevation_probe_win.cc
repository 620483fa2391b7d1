// `elevation_probe <record>`: writes to <record> whether its token is elevated ("elevated" /
// "not elevated") and the file name of the process that started it, as the system's process
// list has them. Tests start it the way the updater starts the client to see who started it,
// and with which rights.

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/win_util.h"
#include "helpers/record_args.h"

namespace {

bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

std::u16string ParentName() {
  halvex::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid())
    return u"?";
  std::vector<PROCESSENTRY32W> entries;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    entries.push_back(entry);
    entry.dwSize = sizeof(entry);
  }
  DWORD parent = 0;
  for (const PROCESSENTRY32W& e : entries) {
    if (e.th32ProcessID == GetCurrentProcessId())
      parent = e.th32ParentProcessID;
  }
  for (const PROCESSENTRY32W& e : entries) {
    if (e.th32ProcessID == parent)
      return halvex::FromWide(e.szExeFile);
  }
  return u"?";
}

}  // namespace

int main() {
  std::vector<std::u16string> args = halvex::GetProcessArguments();
  if (args.size() != 2)
    return 2;
  halvex::test::WriteRecord(args[1], {Elevated() ? u"elevated" : u"not elevated", ParentName()});
  return 0;
}
