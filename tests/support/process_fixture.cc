#include "support/process_fixture.h"

#include <cstdlib>

#include "common/file_util.h"
#include "common/platform.h"
#include "common/strings.h"

namespace halvex {
namespace test {

ChildProcessTest::~ChildProcessTest() {
  for (const auto& name : names_)
    KillProcessByName(name);
}

std::u16string ChildProcessTest::CopyChild(const std::u16string& stem) {
  static int counter = 0;
  std::u16string name =
      stem + Utf8ToWide(std::to_string(OwnPid()) + "n" + std::to_string(++counter)) + kExeSuffix;
  std::u16string path = dir_.Child(name);
  EXPECT_TRUE(CopyFileTo(HelperPath(u"test_child"), path));
  names_.push_back(name);
  return path;
}

std::vector<std::string> ChildProcessTest::WaitForRecord(const std::u16string& record) {
  WaitUntil([&] { return FileExists(record); }, 10000);
  return ReadRecord(record);
}

ProcessId ChildProcessTest::StartAndReadPid(const std::u16string& exe,
                                            const std::u16string& record) {
  if (!RunProgram(exe, u"\"" + record + u"\""))
    return 0;
  std::vector<std::string> lines = WaitForRecord(record);
  return lines.empty() ? 0 : static_cast<ProcessId>(std::strtoul(lines[0].c_str(), nullptr, 10));
}

std::u16string ChildProcessTest::ToUpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

}  // namespace test
}  // namespace halvex
