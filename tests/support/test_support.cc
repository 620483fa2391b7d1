#include "support/test_support.h"

#include <chrono>
#include <thread>

#include "common/paths.h"
#include "common/platform.h"

namespace halvex {
namespace test {

std::u16string ScopedTempDir::Child(const std::u16string& name) const {
  return path_ + kPathSeparator + name;
}

std::u16string HelperPath(const std::u16string& name) {
  return GetModuleFolder() + kPathSeparator + name + kExeSuffix;
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    SleepMs(20);
  }
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string PseudoRandomBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

std::vector<std::string> ReadRecord(const std::u16string& path) {
  std::vector<std::string> lines;
  std::string bytes;
  if (!ReadFileBytes(path, bytes))
    return lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos)
      end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test
}  // namespace halvex
