#include "support/process_fixture.h"

#include "common/file_util.h"
#include "common/platform.h"
#include "common/strings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#include "common/posix_util.h"
#endif

namespace halvex {
namespace test {

ChildProcessTest::~ChildProcessTest() {
  for (const auto& name : names_)
    KillProcessByName(name);
}

std::u16string ChildProcessTest::CopyChild(const std::u16string& stem) {
  static int counter = 0;
#ifdef _WIN32
  unsigned long own = GetCurrentProcessId();
#else
  unsigned long own = static_cast<unsigned long>(getpid());
#endif
  std::u16string name =
      stem + Utf8ToWide(std::to_string(own) + "n" + std::to_string(++counter)) + kExeSuffix;
  std::u16string path = dir_.Child(name);
  EXPECT_TRUE(CopyFileTo(HelperPath(u"test_child"), path));
  names_.push_back(name);
  return path;
}

std::vector<std::string> ChildProcessTest::WaitForRecord(const std::u16string& record) {
  WaitUntil([&] { return FileExists(record); }, 10000);
  return ReadRecord(record);
}

std::u16string ChildProcessTest::ToUpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

bool ChildProcessTest::ProcessAlive(ProcessId pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr)
    return false;
  bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
#else
  std::string stat;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", stat))
    return false;
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
#endif
}

}  // namespace test
}  // namespace halvex
