#include "e2e/target.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/file.h"
#include "common/file_util.h"
#include "common/strings.h"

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
  std::string native_dir =
      test::GetEnvOr("HALVEX_NATIVE_BUILD_DIR", HALVEX_NATIVE_BUILD_DIR_DEFAULT);
  targets.push_back({"native", native_dir + "/bin", native_dir + "/tests_bin", false});
  std::string win32 = test::GetEnvOr("HALVEX_WIN32_BUILD_DIR", "");
  if (!win32.empty())
    targets.push_back({"win32", win32 + "/bin", win32 + "/tests_bin", true});
  return targets;
}

Running Spawn(const Target& target, const std::string& program,
              const std::vector<std::string>& args, const RunOptions& options) {
  Running running;
  std::vector<std::string> argv;
  if (options.await_descendants)
    argv.push_back(WideToUtf8(test::HelperPath(u"await_descendants")));
  if (!options.read_only_dir.empty()) {
    // Under Wine the server, not the program's process, opens files, so a private mount
    // namespace would not reach it: the read-only view is mounted for everyone, and only
    // for this run.
    for (const std::string& a :
         {std::string("sh"), std::string("-c"),
          std::string("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 90; "
                      "\"$@\"; code=$?; umount \"$0\"; exit $code"),
          options.read_only_dir})
      argv.push_back(a);
  }
  if (options.as_nobody) {
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      argv.push_back(a);
  }
  if (target.wine)
    argv.push_back("wine");
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  test::SpawnOptions spawn;
  spawn.env = options.env;
  if (options.output != nullptr) {
    char out_path[] = "/tmp/halvex-e2e-out-XXXXXX";
    int fd = mkstemp(out_path);
    if (fd < 0)
      return running;
    close(fd);
    running.out_path = out_path;
    running.output = options.output;
    spawn.output = Utf8ToWide(running.out_path);
  }
  std::vector<std::u16string> rest;
  for (size_t i = 1; i < argv.size(); ++i)
    rest.push_back(Utf8ToWide(argv[i]));
  test::SpawnChild(Utf8ToWide(argv[0]), rest, running.child, spawn);
  return running;
}

int Wait(Running& running, int timeout_ms) {
  int code = -1;
  if (running.started()) {
    code = test::WaitChild(running.child, timeout_ms);
    if (code == test::kStillRunning)
      test::KillChild(running.child);
  }
  if (!running.out_path.empty()) {
    std::string bytes;
    test::ReadFileBytes(Utf8ToWide(running.out_path), bytes);
    unlink(running.out_path.c_str());
    running.out_path.clear();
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
  std::string root = test::GetEnvOr("WINEPREFIX", "");
  if (root.empty())
    root = test::GetEnvOr("HOME", "") + "/.wine";
  struct passwd* user = getpwuid(getuid());
  return root + "/drive_c/users/" + (user ? user->pw_name : "root") + "/Temp";
}

bool CopySkin(const std::string& bin_dir, const std::string& folder) {
  for (const std::string sub : {"/skin", "/skin/xml", "/skin/image"}) {
    if (!CreateFolder(Utf8ToWide(folder + sub)))
      return false;
    if (sub == "/skin")
      continue;
    FolderLister lister;
    if (!lister.Open(bin_dir + sub))
      return false;
    NativePath name;
    FolderLister::Kind kind;
    while (lister.Next(name, kind)) {
      if (kind == FolderLister::Kind::kFile &&
          !test::CopyFileTo(Utf8ToWide(bin_dir + sub + "/" + name),
                            Utf8ToWide(folder + sub + "/" + name)))
        return false;
    }
  }
  return true;
}

void EndTargetProcesses(const Target& target) {
  if (target.wine) {
    (void)!system("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
  }
}

}  // namespace e2e
}  // namespace halvex
