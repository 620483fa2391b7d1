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

using QueryFullProcessImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetModuleFileNameExFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

// Vista and later name any process's image for the least query right; XP has only psapi's
// module query, which needs the right to read the process's memory.
QueryFullProcessImageNameFn QueryImageName() {
  static const auto fn = FindFunction<QueryFullProcessImageNameFn>(
      GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
  return fn;
}

GetModuleFileNameExFn ModuleFileNameEx() {
  static const auto fn =
      FindFunction<GetModuleFileNameExFn>(LoadSystemLibrary(L"psapi.dll"), "GetModuleFileNameExW");
  return fn;
}

DWORD QueryAccess() {
  return QueryImageName() ? PROCESS_QUERY_LIMITED_INFORMATION
                          : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
}

bool ImagePathOf(HANDLE process, std::u16string& path) {
  wchar_t buffer[32768];
  if (QueryFullProcessImageNameFn query = QueryImageName()) {
    DWORD size = sizeof(buffer) / sizeof(buffer[0]);
    if (!query(process, 0, buffer, &size) || size == 0)
      return false;
    path = FromWide(buffer);
    return true;
  }
  GetModuleFileNameExFn module_name = ModuleFileNameEx();
  if (module_name == nullptr)
    return false;
  DWORD size = module_name(process, nullptr, buffer, sizeof(buffer) / sizeof(buffer[0]));
  if (size == 0 || size >= sizeof(buffer) / sizeof(buffer[0]))
    return false;
  path = FromWide(buffer);
  return true;
}

// A folder as paths are compared here: one separator, none at the end, the long form of each
// name (a folder reached through an 8.3 name is the same folder), upper case as the file
// system folds it.
std::u16string ComparableFolder(std::u16string folder) {
  for (char16_t& c : folder) {
    if (c == u'/')
      c = u'\\';
  }
  while (folder.size() > 1 && folder.back() == u'\\')
    folder.pop_back();
  // A bare drive ("C:") would name that drive's current folder.
  if (!folder.empty() && folder.back() != u':') {
    wchar_t long_form[32768];
    DWORD n = GetLongPathNameW(AsWide(folder), long_form, sizeof(long_form) / sizeof(long_form[0]));
    if (n > 0 && n < sizeof(long_form) / sizeof(long_form[0]))
      folder = FromWide(long_form);
  }
  while (folder.size() > 1 && folder.back() == u'\\')
    folder.pop_back();
  if (!folder.empty())
    CharUpperBuffW(reinterpret_cast<wchar_t*>(&folder[0]), static_cast<DWORD>(folder.size()));
  return folder;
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

bool KillProcessByNameInFolder(const std::u16string& exe_name, const std::u16string& folder) {
  std::vector<ProcessId> ids;
  FindProcessIds(exe_name, ids);
  for (ProcessId id : ids) {
    if (id == 0)
      continue;
    // One handle for the question and the termination: the answer is about the process that
    // is ended, even if the id is reused meanwhile.
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | QueryAccess(), FALSE, id));
    std::u16string program;
    if (!process.IsValid() || !ImagePathOf(process.Get(), program) ||
        !IsFileInFolder(program, folder))
      continue;
    if (TerminateProcess(process.Get(), 0))
      WaitForSingleObject(process.Get(), INFINITE);
  }
  return true;
}

bool GetProcessProgramPath(ProcessId pid, std::u16string& path) {
  if (pid == 0)
    return false;
  ScopedHandle process(OpenProcess(QueryAccess(), FALSE, pid));
  return process.IsValid() && ImagePathOf(process.Get(), path);
}

bool IsFileInFolder(const std::u16string& path, const std::u16string& folder) {
  size_t separator = path.find_last_of(u"\\/");
  if (separator == std::u16string::npos || separator + 1 == path.size() || folder.empty())
    return false;
  return ComparableFolder(path.substr(0, separator)) == ComparableFolder(folder);
}

bool RunProgram(const std::u16string& file, const std::u16string& parameters) {
  return ShellStart(L"open", file, parameters);
}

bool RunProgramAsAdmin(const std::u16string& file, const std::u16string& parameters) {
  return ShellStart(L"runas", file, parameters);
}

}  // namespace halvex
