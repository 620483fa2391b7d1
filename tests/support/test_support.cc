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

std::string GetEnvOr(const char* name, const std::string& fallback) {
  std::optional<std::string> value = GetEnv(name);
  return value ? *value : fallback;
}

Child::~Child() {
  KillChild(*this);
}

Child::Child(Child&& other) noexcept : pid(other.pid), handle(other.handle) {
  other.pid = 0;
  other.handle = 0;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    KillChild(*this);
    pid = other.pid;
    handle = other.handle;
    other.pid = 0;
    other.handle = 0;
  }
  return *this;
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
  std::string bytes;
  if (!ReadFileBytes(path, bytes))
    return {};
  return SplitLines(bytes);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test
}  // namespace halvex
