#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/strings.h"
#include "support/test_support.h"

extern char** environ;

namespace halvex {
namespace test {

namespace {
std::string Native(const std::u16string& path) {
  return WideToUtf8(path);
}
}  // namespace

ScopedTempDir::ScopedTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvex-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr)
    path_ = Utf8ToWide(buffer.data());
}

ScopedTempDir::~ScopedTempDir() {
  if (!path_.empty())
    RemoveTree(path_);
}

void RemoveTree(const std::u16string& path) {
  std::string native = Native(path);
  struct stat st;
  if (lstat(native.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    chmod(native.c_str(), 0700);  // tests make folders read-only on purpose
    if (DIR* dir = opendir(native.c_str())) {
      std::vector<std::string> names;
      while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
          names.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : names)
        RemoveTree(Utf8ToWide(native + "/" + name));
    }
    rmdir(native.c_str());
  } else {
    unlink(native.c_str());
  }
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool ReadFileBytes(const std::u16string& path, std::string& bytes) {
  std::ifstream in(Native(path), std::ios::binary);
  if (!in)
    return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  bytes = ss.str();
  return true;
}

bool CopyFileTo(const std::u16string& from, const std::u16string& to) {
  std::string bytes;
  if (!ReadFileBytes(from, bytes) || !WriteFileBytes(to, bytes))
    return false;
  return chmod(Native(to).c_str(), 0755) == 0;
}

bool SpawnChild(const std::u16string& program, const std::vector<std::u16string>& args,
                Child& child) {
  std::vector<std::string> storage = {Native(program)};
  for (const auto& a : args)
    storage.push_back(Native(a));
  std::vector<char*> argv;
  for (auto& s : storage)
    argv.push_back(&s[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, storage[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  child.pid = static_cast<uint32_t>(pid);
  return true;
}

int WaitChild(Child& child, int timeout_ms) {
  int status = 0;
  int result = -1;
  WaitUntil(
      [&] {
        pid_t r = waitpid(static_cast<pid_t>(child.pid), &status, WNOHANG);
        if (r == static_cast<pid_t>(child.pid)) {
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        }
        return r < 0;
      },
      timeout_ms);
  if (result >= 0)
    child.pid = 0;
  return result;
}

void KillChild(Child& child) {
  if (child.pid == 0)
    return;
  kill(static_cast<pid_t>(child.pid), SIGKILL);
  waitpid(static_cast<pid_t>(child.pid), nullptr, 0);
  child.pid = 0;
}

}  // namespace test
}  // namespace halvex
