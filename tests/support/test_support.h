#pragma once

// Helpers for tests that work with real files and real processes, on both targets. Tests wait
// for events through these (a file appearing, a process ending), always with a deadline.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
// Adds |bytes| at the end of the file, creating it when missing.
bool AppendFileBytes(const std::u16string& path, const std::string& bytes);
bool ReadFileBytes(const std::u16string& path, std::string& bytes);
// Copies a file, keeping it executable.
bool CopyFileTo(const std::u16string& from, const std::u16string& to);
void RemoveTree(const std::u16string& path);

// Makes |link| a symbolic link to |target| (a relative target is taken from the link's folder,
// '/' between levels), for tests of what must never be followed. True only when the link
// exists afterwards and the system shows it as one: Linux always; Windows with
// CreateSymbolicLinkW, and under Wine (whose CreateSymbolicLinkW makes nothing) through the
// host's ln for a link to a folder, which Wine reports as a reparse point (a host link to a
// file it shows as a plain file, so none is made). A test that gets false cannot show its
// case on this system and says so.
bool MakeSymbolicLink(const std::u16string& link, const std::string& target);

// Marks a file read-only (Linux: mode 0444; Windows: the read-only attribute).
bool MakeReadOnly(const std::u16string& path);

// Every file below |folder| (relative names with '/', links not followed) with its bytes:
// what a test compares before and after to show that nothing in it changed.
std::map<std::string, std::string> SnapshotTree(const std::u16string& folder);

// A variable of this process's environment (UTF-8), or nothing when it is not set.
std::optional<std::string> GetEnv(const char* name);
// The variable, or |fallback| when it is not set.
std::string GetEnvOr(const char* name, const std::string& fallback);

// Sets (|value| given) or removes (nullopt) an environment variable of this process for the
// object's lifetime, then puts back what was there before. Programs the test starts meanwhile
// inherit the change. Not for tests that run threads reading the environment meanwhile. On
// Windows an empty value removes the variable, as the C runtime has no empty ones.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// This process's id, as the system and the other process helpers spell it.
uint32_t OwnPid();

// Whether a process of that id exists and has not ended (a zombie has ended).
bool ProcessRunning(uint32_t pid);

// A test helper program built beside the running test binary.
std::u16string HelperPath(const std::u16string& name);

// What a started child gets besides its arguments.
struct SpawnOptions {
  // Set in the child's environment on top of ours (UTF-8 names and values).
  std::map<std::string, std::string> env;
  // The file that receives the child's standard output, created or emptied. Empty: the null
  // device, so that a child left running never holds the test runner's output open.
  std::u16string output;
#ifndef _WIN32
  // Descriptors the child gets as its standard input and output instead of the null device and
  // |output| (-1: not used), for tests that connect programs with pipes. The caller keeps
  // its own copies.
  int input_fd = -1;
  int output_fd = -1;
#endif
};

struct Child;

#ifdef _WIN32
// Quotes one argument so that CommandLineToArgvW gives it back unchanged (Wine builds a Unix
// program's argument vector by the same rules).
std::u16string QuoteWindowsArgument(const std::u16string& arg);
#endif

// Starts |program| with |args| and standard input from the null device. Linux: a bare name is
// looked up on PATH, and the child starts with SIGPIPE at its default, as a shell would start
// it, whatever the test runner ignores. Windows: |program| is a full path. Replaces whatever
// |child| held.
bool SpawnChild(const std::u16string& program,
                const std::vector<std::u16string>& args,
                Child& child,
                const SpawnOptions& options = {});

inline constexpr int kStillRunning = -1;
// Waits up to |timeout_ms| for the child to end. Its exit code (on Linux 128 + the signal
// when a signal ended it), or kStillRunning when the time ran out or there is no child.
int WaitChild(Child& child, int timeout_ms);
// Ends the child if it still runs and collects it.
void KillChild(Child& child);

// A child process the test started: owns the process (and on Windows its handle). Move-only;
// a child still running when its owner goes away is killed and collected, so a failing test
// leaves nothing behind. A test that starts a process by other means may hand its pid to a
// Child (Linux), which then waits for and ends it like any other.
struct Child {
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  uint32_t pid = 0;     // 0 when nothing was started or the child has been collected
  intptr_t handle = 0;  // Windows process handle; unused on Linux
};

// Opens |path| for writing and writes |bytes| over its start the way another program of
// another user would: on Windows through a handle of its own (the share modes of handles this
// process holds apply to it as to any program); on Linux in a child process that has become
// the user "nobody" (65534) first, which needs root: without it nothing is tried. True when
// the bytes reached the file.
bool WriteAsAnotherProgram(const std::u16string& path, const std::string& bytes);

// Polls |condition| every 20 ms until it holds or |timeout_ms| passes.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms);

// For helper programs that idle until they are killed. A test never sleeps: it waits for an
// event with WaitUntil or WaitChild.
void SleepMs(int ms);

// Bytes that look like nothing in particular (xorshift), CR LF pairs and NULs included: they
// neither compress nor survive a text-mode mangling unnoticed.
std::string PseudoRandomBytes(size_t size, uint32_t seed = 2463534242u);

// Lines of a record file a helper wrote (its arguments), or empty when it is missing.
std::vector<std::string> ReadRecord(const std::u16string& path);

// |text| cut at each "\n", a "\r" before it dropped (a Windows program's text output); no
// empty last line for a final line break.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace test
}  // namespace halvex
