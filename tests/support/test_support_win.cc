#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/command_line.h"
#include "common/strings.h"
#include "common/win_util.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

namespace {

char16_t UpperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Environment names are compared without regard to ASCII case, as Windows does.
bool LessIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char16_t x, char16_t y) { return UpperAscii(x) < UpperAscii(y); });
}

std::u16string EnvName(const std::u16string& entry) {
  // Entries such as "=C:=C:\dir" start with '=': the name runs to the next one.
  size_t equals = entry.find(u'=', 1);
  return entry.substr(0, equals);
}

// Our environment with |overrides| set on top, as the sorted, doubly terminated block that
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::vector<wchar_t> EnvironmentBlock(const std::map<std::string, std::string>& overrides) {
  std::vector<std::u16string> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      std::u16string entry = FromWide(p);
      bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
        std::u16string name = Utf8ToWide(o.first);
        return !LessIgnoringAsciiCase(name, EnvName(entry)) &&
               !LessIgnoringAsciiCase(EnvName(entry), name);
      });
      if (!replaced)
        entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides)
    entries.push_back(Utf8ToWide(name + "=" + value));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return LessIgnoringAsciiCase(EnvName(a), EnvName(b));
  });
  std::vector<wchar_t> out;
  for (const std::u16string& entry : entries) {
    out.insert(out.end(), entry.begin(), entry.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// Appending opens with FILE_APPEND_DATA alone, so every write lands at the end even while
// another process appends to the same file (two stand-in clients starting at once).
bool WriteAll(const std::u16string& path, const std::string& bytes, bool append) {
  ScopedHandle file(CreateFileW(AsWide(path), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file.IsValid())
    return false;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file.Get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

}  // namespace

std::u16string QuoteWindowsArgument(const std::u16string& arg) {
  // A word without blanks or quotes goes on the command line as it is.
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos)
    return arg;
  return QuoteArgument(arg);
}

ScopedTempDir::ScopedTempDir() {
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, base);
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"halvex-test-%lu-%ld", static_cast<unsigned long>(OwnPid()),
             InterlockedIncrement(&counter));
    std::u16string candidate = FromWide(base) + FromWide(name);
    if (CreateDirectoryW(AsWide(candidate), nullptr)) {
      path_ = candidate;
      return;
    }
  }
}

ScopedTempDir::~ScopedTempDir() {
  if (!path_.empty())
    RemoveTree(path_);
}

void RemoveTree(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return;
  SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_NORMAL);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link goes as itself; what it points to is not the tree's.
    if (!DeleteFileW(AsWide(path)))
      RemoveDirectoryW(AsWide(path));
    return;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    ScopedFind find(FindFirstFileW(AsWide(path + u"\\*"), &data));
    if (find.IsValid()) {
      do {
        std::u16string name = FromWide(data.cFileName);
        if (name != u"." && name != u"..")
          names.push_back(name);
      } while (FindNextFileW(find.Get(), &data));
    }
    find.Reset(INVALID_HANDLE_VALUE);
    for (const std::u16string& name : names)
      RemoveTree(path + u"\\" + name);
    RemoveDirectoryW(AsWide(path));
  } else {
    DeleteFileW(AsWide(path));
  }
}

namespace {

bool ShownAsLink(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Wine's own name for a path on the host (the last component need not exist yet).
std::string HostPath(const std::u16string& path) {
  using HostName = char*(CDECL*)(const wchar_t*);
  auto host_name = reinterpret_cast<HostName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (host_name == nullptr)
    return std::string();
  char* name = host_name(AsWide(path));
  if (name == nullptr)
    return std::string();
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

void SnapshotInto(const std::u16string& folder,
                  const std::string& prefix,
                  std::map<std::string, std::string>& files) {
  WIN32_FIND_DATAW data;
  ScopedFind find(FindFirstFileW(AsWide(folder + u"\\*"), &data));
  if (!find.IsValid())
    return;
  do {
    std::u16string name = FromWide(data.cFileName);
    if (name == u"." || name == u".." || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    std::u16string path = folder + u"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      SnapshotInto(path, prefix + WideToUtf8(name) + "/", files);
    } else {
      std::string bytes;
      ReadFileBytes(path, bytes);
      files[prefix + WideToUtf8(name)] = bytes;
    }
  } while (FindNextFileW(find.Get(), &data));
}

}  // namespace

bool MakeReadOnly(const std::u16string& path) {
  return SetFileAttributesW(AsWide(path), FILE_ATTRIBUTE_READONLY) != FALSE;
}

bool MakeSymbolicLink(const std::u16string& link, const std::string& target) {
  std::u16string windows_target = Utf8ToWide(target);
  std::replace(windows_target.begin(), windows_target.end(), u'/', u'\\');
  const bool absolute = windows_target.size() > 1 && windows_target[1] == u':';
  const std::u16string resolved =
      absolute ? windows_target : GetFolderPart(link) + u"\\" + windows_target;
  DWORD attributes = GetFileAttributesW(AsWide(resolved));
  const bool folder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (CreateSymbolicLinkW(AsWide(link), AsWide(windows_target),
                          folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) &&
      ShownAsLink(link))
    return true;
  // Wine: its CreateSymbolicLinkW makes nothing, but a host link to a folder shows as a
  // reparse point. A host link to a file it shows as a plain file (and deleting that deletes
  // what it points to), so none is made.
  if (!folder)
    return false;
  const std::string host_link = HostPath(link);
  const std::string host_target = absolute ? HostPath(resolved) : target;
  if (host_link.empty() || host_target.empty())
    return false;
  std::u16string command =
      u"/bin/ln -s \"" + Utf8ToWide(host_target) + u"\" \"" + Utf8ToWide(host_link) + u"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  ScopedHandle owned_process(process.hProcess);
  ScopedHandle owned_thread(process.hThread);
  WaitForSingleObject(process.hProcess, 10000);
  // The host's ln may still be running when its process handle says it ended.
  WaitUntil([&] { return GetFileAttributesW(AsWide(link)) != INVALID_FILE_ATTRIBUTES; }, 5000);
  return ShownAsLink(link);
}

std::map<std::string, std::string> SnapshotTree(const std::u16string& folder) {
  std::map<std::string, std::string> files;
  SnapshotInto(folder, "", files);
  return files;
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  return WriteAll(path, bytes, false);
}

bool AppendFileBytes(const std::u16string& path, const std::string& bytes) {
  return WriteAll(path, bytes, true);
}

bool ReadFileBytes(const std::u16string& path, std::string& bytes) {
  ScopedHandle file(CreateFileW(AsWide(path), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid())
    return false;
  bytes.clear();
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &n, nullptr) && n > 0)
    bytes.append(buffer, n);
  return true;
}

bool CopyFileTo(const std::u16string& from, const std::u16string& to) {
  return CopyFileW(AsWide(from), AsWide(to), FALSE) != FALSE;
}

std::optional<std::string> GetEnv(const char* name) {
  const wchar_t* value = _wgetenv(AsWide(Utf8ToWide(name)));
  if (value == nullptr)
    return std::nullopt;
  return WideToUtf8(FromWide(value));
}

// _wputenv changes the C runtime's copy and the process environment that programs we start
// inherit; "NAME=" removes the variable.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : name_(name), old_(GetEnv(name)) {
  _wputenv(AsWide(Utf8ToWide(name_ + "=" + value.value_or(""))));
}

ScopedEnv::~ScopedEnv() {
  _wputenv(AsWide(Utf8ToWide(name_ + "=" + old_.value_or(""))));
}

uint32_t OwnPid() {
  return GetCurrentProcessId();
}

bool ProcessRunning(uint32_t pid) {
  ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.IsValid() && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

bool SpawnChild(const std::u16string& program, const std::vector<std::u16string>& args,
                Child& child, const SpawnOptions& options) {
  child = Child();
  std::u16string command_line = QuoteWindowsArgument(program);
  for (const auto& a : args)
    command_line += u" " + QuoteWindowsArgument(a);
  std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
  buffer.push_back(L'\0');

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // The child's standard streams are handed over only when its output is wanted; the helpers
  // are windowless programs that otherwise have none.
  ScopedHandle input, output;
  BOOL inherit = FALSE;
  if (!options.output.empty()) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    input.Reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr));
    output.Reset(CreateFileW(AsWide(options.output), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.IsValid() || !output.IsValid())
      return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    inherit = TRUE;
  }
  std::vector<wchar_t> environment;
  DWORD flags = 0;
  if (!options.env.empty()) {
    environment = EnvironmentBlock(options.env);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(AsWide(program), buffer.data(), nullptr, nullptr, inherit, flags,
                      environment.empty() ? nullptr : environment.data(), nullptr, &startup,
                      &info))
    return false;
  CloseHandle(info.hThread);
  child.pid = info.dwProcessId;
  child.handle = reinterpret_cast<intptr_t>(info.hProcess);
  return true;
}

int WaitChild(Child& child, int timeout_ms) {
  HANDLE process = reinterpret_cast<HANDLE>(child.handle);
  if (process == nullptr)
    return kStillRunning;
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return kStillRunning;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  child.handle = 0;
  child.pid = 0;
  return static_cast<int>(code);
}

void KillChild(Child& child) {
  HANDLE process = reinterpret_cast<HANDLE>(child.handle);
  if (process == nullptr)
    return;
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  child.handle = 0;
  child.pid = 0;
}

bool WriteAsAnotherProgram(const std::u16string& path, const std::string& bytes) {
  // The sharing an ordinary writer grants.
  HANDLE file = CreateFileW(AsWide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD done = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
            done == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace test
}  // namespace halvex
