#pragma once

// Helpers for tests that work with real files and real processes, on both targets.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvex {
namespace test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Path without a trailing separator.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::u16string& path() const { return path_; }
  // path() + separator + name
  std::u16string Child(const std::u16string& name) const;

 private:
  std::u16string path_;
};

bool WriteFileBytes(const std::u16string& path, const std::string& bytes);
bool ReadFileBytes(const std::u16string& path, std::string& bytes);
// Copies a file, keeping it executable.
bool CopyFileTo(const std::u16string& from, const std::u16string& to);
void RemoveTree(const std::u16string& path);

// A test helper program built beside the running test binary.
std::u16string HelperPath(const std::u16string& name);

// A child process the test started and may wait for or kill.
struct Child {
  uint32_t pid = 0;
  intptr_t handle = 0;  // Windows process handle; unused on Linux
};
bool SpawnChild(const std::u16string& program, const std::vector<std::u16string>& args,
                Child& child);
// Waits up to |timeout_ms| for the child to end; its exit code, or -1 on time-out.
int WaitChild(Child& child, int timeout_ms);
// Ends the child if it still runs and collects it.
void KillChild(Child& child);

// Polls |condition| every 20 ms until it holds or |timeout_ms| passes.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms);
void SleepMs(int ms);

// Bytes that look like nothing in particular (xorshift), CR LF pairs and NULs included: they
// neither compress nor survive a text-mode mangling unnoticed.
std::string PseudoRandomBytes(size_t size, uint32_t seed = 2463534242u);

// Lines of a record file a helper wrote (its arguments), or empty when it is missing.
std::vector<std::string> ReadRecord(const std::u16string& path);

}  // namespace test
}  // namespace halvex
