#include "support/screen_test_util_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/file.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/win_util.h"
#include "duilib/win/gdiplus_canvas.h"
#include "support/test_support.h"

namespace DuiLib {
namespace test {

namespace {

std::u16string TempFilePath(const char16_t* prefix) {
  static unsigned counter = 0;
  std::u16string folder = halvex::GetTempFolder();
  return folder + prefix +
         halvex::Utf8ToWide(std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(++counter)) +
         u".txt";
}

bool ReadSmallFile(const std::u16string& path, std::string* text) {
  HANDLE file = CreateFileW(halvex::AsWide(path), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  halvex::ScopedHandle owned(file);
  text->clear();
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    text->append(buffer, read);
  return true;
}

}  // namespace

bool IsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool PumpUntil(const std::function<bool()>& condition, int timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (condition())
      return true;
    if (GetTickCount() - start >= static_cast<DWORD>(timeout_ms))
      return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

std::string UnixPath(const std::u16string& windows_path) {
  using UnixFileName = char*(CDECL*)(LPCWSTR);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  FARPROC address = kernel32 ? GetProcAddress(kernel32, "wine_get_unix_file_name") : nullptr;
  if (address == nullptr)
    return std::string();
  auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(address));
  char* unix_path = convert(halvex::AsWide(windows_path));
  if (unix_path == nullptr)
    return std::string();
  std::string result(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  return quoted + "'";
}

int RunUnixShell(const std::string& command, int timeout_ms, std::string* output) {
  if (output != nullptr)
    output->clear();
  if (!IsUnderWine())
    return -1;
  // Wine starts Unix programs but gives no process handle to wait on: the command leaves its
  // exit status in a file, renamed into place so that it is never read half-written.
  std::u16string status_path = TempFilePath(u"halvex-shell-");
  std::u16string output_path = status_path + u".out";
  std::string status_unix = UnixPath(status_path);
  std::string output_unix = UnixPath(output_path);
  if (status_unix.empty() || output_unix.empty())
    return -1;
  std::string script = "(" + command + ") > " + ShellQuote(output_unix) + " 2>&1; echo $? > " +
                       ShellQuote(status_unix + ".part") + " && mv " +
                       ShellQuote(status_unix + ".part") + " " + ShellQuote(status_unix);
  std::u16string command_line =
      u"/bin/sh -c " + halvex::test::QuoteWindowsArgument(halvex::Utf8ToWide(script));
  std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
  buffer.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  if (process.hProcess != nullptr)
    CloseHandle(process.hProcess);
  if (process.hThread != nullptr)
    CloseHandle(process.hThread);
  std::string status;
  bool ended = PumpUntil([&] { return ReadSmallFile(status_path, &status); }, timeout_ms);
  if (output != nullptr)
    ReadSmallFile(output_path, output);
  DeleteFileW(halvex::AsWide(status_path));
  DeleteFileW(halvex::AsWide(output_path));
  if (!ended)
    return -1;
  return std::atoi(status.c_str());
}

std::u16string ScreenshotFolder() {
  std::u16string folder = halvex::GetModuleFolder() + u"\\screens";
  CreateDirectoryW(halvex::AsWide(folder), nullptr);
  return folder;
}

bool CaptureScreen(const std::u16string& path, Image* image) {
  std::string unix_path = UnixPath(path);
  if (unix_path.empty())
    return false;
  DeleteFileW(halvex::AsWide(path));
  if (RunUnixShell("import -window root " + ShellQuote(unix_path), 30000) != 0)
    return false;
  return LoadPngImage(path, image);
}

bool SaveScreenPart(const Image& screen,
                    const UiRect& rect,
                    int margin,
                    const std::u16string& path) {
  Image picture(rect.GetWidth() + 2 * margin, rect.GetHeight() + 2 * margin);
  if (picture.IsEmpty())
    return false;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    for (int x = 0; x < picture.GetWidth(); ++x) {
      // Off-screen parts come out black.
      picture.SetPixel(
          x, y, screen.GetPixel(rect.left - margin + x, rect.top - margin + y) | 0xFF000000u);
    }
  }
  return SavePngImage(picture, path);
}

UiColor Unpremultiply(uint32_t pixel) {
  uint32_t a = pixel >> 24;
  if (a == 0 || a == 255)
    return pixel;
  auto channel = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (channel((pixel >> 16) & 0xFF) << 16) | (channel((pixel >> 8) & 0xFF) << 8) |
         channel(pixel & 0xFF);
}

bool ColorNear(UiColor a, UiColor b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int x = static_cast<int>((a >> shift) & 0xFF);
    int y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance)
      return false;
  }
  return true;
}

}  // namespace test
}  // namespace DuiLib
