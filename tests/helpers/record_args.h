#pragma once

// Shared by the helper programs: writes the arguments a helper received to a record file the
// test reads. The record is written to a side file and renamed into place, so a test that sees
// the file sees all of it.

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"

namespace halvex {
namespace test {

inline void WriteRecord(const std::u16string& path, const std::vector<std::u16string>& lines) {
  std::string bytes;
  for (const auto& line : lines)
    bytes += WideToUtf8(line) + "\n";
  std::u16string side = path + u".part";
  WriteFileBytes(side, bytes);
  RemoveFile(path);
#ifdef _WIN32
  _wrename(reinterpret_cast<const wchar_t*>(side.c_str()),
           reinterpret_cast<const wchar_t*>(path.c_str()));
#else
  std::rename(WideToUtf8(side).c_str(), WideToUtf8(path).c_str());
#endif
}

}  // namespace test
}  // namespace halvex
