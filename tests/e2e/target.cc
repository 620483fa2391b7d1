#include "e2e/target.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pwd.h>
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

Running Spawn(const Target& target, const std::string& program,
              const std::vector<std::string>& args, const RunOptions& options) {
  Running running;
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
  if (options.output != nullptr) {
    char out_path[] = "/tmp/halvex-e2e-out-XXXXXX";
    running.out_fd = mkstemp(out_path);
    if (running.out_fd < 0)
      return running;
    running.out_path = out_path;
    running.output = options.output;
    posix_spawn_file_actions_adddup2(&actions, running.out_fd, 1);
  } else {
    // A program left running (a client the updater started) must not hold the test
    // runner's output open.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0)
    running.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  return running;
}

int Wait(Running& running, int timeout_ms) {
  int code = -1;
  if (running.pid > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (true) {
      pid_t r = waitpid(running.pid, &status, WNOHANG);
      if (r == running.pid) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (r < 0 || std::chrono::steady_clock::now() > deadline) {
        kill(running.pid, SIGKILL);
        waitpid(running.pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running.pid = -1;
  }
  if (running.out_fd >= 0) {
    std::string bytes;
    char buffer[4096];
    lseek(running.out_fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(running.out_fd, buffer, sizeof(buffer))) > 0)
      bytes.append(buffer, static_cast<size_t>(n));
    close(running.out_fd);
    unlink(running.out_path.c_str());
    running.out_fd = -1;
    if (running.output != nullptr)
      *running.output = bytes;
  }
  return code;
}

int RunProgram(const Target& target, const std::string& program,
               const std::vector<std::string>& args, const RunOptions& options) {
  Running running = Spawn(target, program, args, options);
  return Wait(running, options.timeout_ms);
}

std::string TargetTempDir(const Target& target, const std::string& native_tmpdir) {
  if (!target.wine)
    return native_tmpdir;
  // Wine takes the folder from its own registry, not from the environment.
  const char* prefix = getenv("WINEPREFIX");
  std::string root = prefix && *prefix ? prefix : std::string(getenv("HOME")) + "/.wine";
  struct passwd* user = getpwuid(getuid());
  return root + "/drive_c/users/" + (user ? user->pw_name : "root") + "/Temp";
}

void EndTargetProcesses(const Target& target) {
  if (target.wine) {
    (void)!system("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
  }
}

}  // namespace e2e
}  // namespace halvex
