#pragma once

// What the release tool's tests share.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "halvex-pack/release_pack.h"

namespace halvex {
namespace test {

// Runs the tool; its exit code, with what it printed in |printed|.
inline int RunPrintingTool(const std::vector<std::u16string>& args, std::string& printed) {
  ::testing::internal::CaptureStdout();
  int code = RunReleaseTool(args);
  std::fflush(stdout);
  printed = ::testing::internal::GetCapturedStdout();
  return code;
}

}  // namespace test
}  // namespace halvex
