#pragma once

// A fixture for tests that start copies of the test_child helper under names of their own,
// so that no other process on the machine shares the name, and kill whatever is left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/process_util.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

class ChildProcessTest : public ::testing::Test {
 protected:
  ~ChildProcessTest() override;

  // Copies the helper into the test folder as <stem><unique number><exe suffix>.
  std::u16string CopyChild(const std::u16string& stem);
  // Waits (10 s at most) for a helper's record and returns its lines.
  std::vector<std::string> WaitForRecord(const std::u16string& record);
  // Starts a copy with RunProgram, the way the programs start others, and returns the process
  // id it recorded in |record|; 0 when it did not start or record in time.
  ProcessId StartAndReadPid(const std::u16string& exe, const std::u16string& record);

  static std::u16string ToUpperAscii(std::u16string text);

  ScopedTempDir dir_;
  std::vector<std::u16string> names_;
};

}  // namespace test
}  // namespace halvex
