#include "common/process_util.h"

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "common/win_util.h"

namespace halvex {

namespace {

bool ShellStart(const wchar_t* verb, const std::u16string& file,
                const std::u16string& parameters) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = AsWide(file);
  info.lpParameters = parameters.empty() ? nullptr : AsWide(parameters);
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return false;
  // Nobody waits for the started program; only close the handle the request asked for.
  if (info.hProcess != nullptr)
    CloseHandle(info.hProcess);
  return true;
}

}  // namespace

bool FindProcessIds(const std::u16string& exe_name, std::vector<ProcessId>& ids) {
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid())
    return false;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.Get(), &entry))
    return false;
  do {
    if (EqualsIgnoringAsciiCase(FromWide(entry.szExeFile), exe_name))
      ids.push_back(entry.th32ProcessID);
    entry.dwSize = sizeof(entry);
  } while (Process32NextW(snapshot.Get(), &entry));
  return true;
}

bool KillProcessByName(const std::u16string& exe_name) {
  std::vector<ProcessId> ids;
  FindProcessIds(exe_name, ids);
  for (ProcessId id : ids) {
    if (id == 0)
      continue;
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process.IsValid())
      continue;
    if (TerminateProcess(process.Get(), 0))
      WaitForSingleObject(process.Get(), INFINITE);
  }
  return true;
}

bool RunProgram(const std::u16string& file, const std::u16string& parameters) {
  return ShellStart(L"open", file, parameters);
}

bool RunProgramAsAdmin(const std::u16string& file, const std::u16string& parameters) {
  return ShellStart(L"runas", file, parameters);
}

}  // namespace halvex
