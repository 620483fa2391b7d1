#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/strings.h"
#include "common/win_util.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::u16string QuoteArgument(const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos)
    return arg;
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      out.append(slashes * 2 + 1, u'\\');
    } else {
      out.append(slashes, u'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, base);
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"halvex-test-%lu-%ld", GetCurrentProcessId(),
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
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(AsWide(path + u"\\*"), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::u16string name = FromWide(data.cFileName);
        if (name != u"." && name != u"..")
          RemoveTree(path + u"\\" + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(AsWide(path));
  } else {
    DeleteFileW(AsWide(path));
  }
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  FILE* f = _wfopen(AsWide(path), L"wb");
  if (!f)
    return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool ReadFileBytes(const std::u16string& path, std::string& bytes) {
  FILE* f = _wfopen(AsWide(path), L"rb");
  if (!f)
    return false;
  bytes.clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
    bytes.append(buffer, n);
  fclose(f);
  return true;
}

bool CopyFileTo(const std::u16string& from, const std::u16string& to) {
  return CopyFileW(AsWide(from), AsWide(to), FALSE) != FALSE;
}

bool SpawnChild(const std::u16string& program, const std::vector<std::u16string>& args,
                Child& child) {
  std::u16string command_line = QuoteArgument(program);
  for (const auto& a : args)
    command_line += u" " + QuoteArgument(a);
  std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(AsWide(program), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info))
    return false;
  CloseHandle(info.hThread);
  child.pid = info.dwProcessId;
  child.handle = reinterpret_cast<intptr_t>(info.hProcess);
  return true;
}

int WaitChild(Child& child, int timeout_ms) {
  HANDLE process = reinterpret_cast<HANDLE>(child.handle);
  if (process == nullptr)
    return -1;
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return -1;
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

}  // namespace test
}  // namespace halvex
