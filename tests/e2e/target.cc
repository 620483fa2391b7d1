#include "e2e/target.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace halvex {
namespace e2e {

std::string Target::PathFor(const std::string& path) const {
  if (!wine)
    return path;
  // Wine shows the whole Linux file system as drive Z:.
  std::string out = "Z:";
  for (char c : path)
    out.push_back(c == '/' ? '\\' : c);
  return out;
}

std::vector<Target> AvailableTargets() {
  std::vector<Target> targets;
  const char* native = getenv("HALVEX_NATIVE_BUILD_DIR");
  std::string native_dir = native ? native : HALVEX_NATIVE_BUILD_DIR_DEFAULT;
  targets.push_back({"native", native_dir + "/bin", native_dir + "/tests_bin", false});
  const char* win32 = getenv("HALVEX_WIN32_BUILD_DIR");
  if (win32 != nullptr && win32[0] != '\0')
    targets.push_back({"win32", std::string(win32) + "/bin", std::string(win32) + "/tests_bin",
                       true});
  return targets;
}

int RunProgram(const Target& target, const std::string& program,
               const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv;
  if (!options.read_only_dir.empty()) {
    // Under Wine the server, not the program's process, opens files, so a private mount
    // namespace would not reach it: the read-only view is mounted for everyone, and only
    // for this run.
    argv = {"sh", "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 90; "
            "\"$@\"; code=$?; umount \"$0\"; exit $code",
            options.read_only_dir};
  }
  if (options.as_nobody) {
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      argv.push_back(a);
  }
  if (target.wine)
    argv.push_back("wine");
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (options.env.count(key) == 0)
      env_storage.push_back(entry);
  }
  for (const auto& [key, value] : options.env)
    env_storage.push_back(key + "=" + value);

  std::vector<char*> cargv, cenv;
  for (auto& s : argv)
    cargv.push_back(&s[0]);
  cargv.push_back(nullptr);
  for (auto& s : env_storage)
    cenv.push_back(&s[0]);
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  char out_path[] = "/tmp/halvex-e2e-out-XXXXXX";
  int out_fd = -1;
  if (options.output != nullptr) {
    out_fd = mkstemp(out_path);
    if (out_fd < 0)
      return -1;
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  }
  pid_t pid;
  int spawned = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  auto collect_output = [&] {
    if (out_fd < 0)
      return;
    std::string bytes;
    char buffer[4096];
    lseek(out_fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(out_fd, buffer, sizeof(buffer))) > 0)
      bytes.append(buffer, static_cast<size_t>(n));
    close(out_fd);
    unlink(out_path);
    *options.output = bytes;
  };
  if (spawned != 0) {
    collect_output();
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      collect_output();
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      collect_output();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace e2e
}  // namespace halvex
