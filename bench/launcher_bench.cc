// How much the launcher adds to the start of the client: the time from starting a program to
// the first instruction of the client's main, once with the client started directly and once
// through HalvexLauncher (its guard, its system check and its start of the client), in
// alternating rounds. Prints the median and the spread of each and the difference. Linux; a
// benchmark, not a test: it asserts nothing.
//
//   launcher_bench BIN_DIR STAMP_CLIENT [ROUNDS]

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return in.good() && out.good() && chmod(to.c_str(), 0755) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts |program| and returns the client's start (ns of the monotonic clock) minus the
// moment just before the start; -1 on failure.
int64_t OneRun(const std::string& program, const std::string& stamp) {
  unlink(stamp.c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  int64_t start = NowNs();
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // The client the launcher started is not our child: wait for its stamp.
  std::string text;
  for (int i = 0; i < 20000 && text.empty(); ++i) {
    text = ReadAll(stamp);
    if (text.empty())
      usleep(100);
  }
  if (text.empty())
    return -1;
  return std::atoll(text.c_str()) - start;
}

struct Figures {
  double median, p10, p90, min, max;
};

Figures Summarise(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return ns[static_cast<size_t>(q * (ns.size() - 1))] / 1e6; };
  return {at(0.5), at(0.1), at(0.9), ns.front() / 1e6, ns.back() / 1e6};
}

void Print(const char* what, const Figures& f) {
  std::printf("%-22s median %7.3f ms   p10 %7.3f   p90 %7.3f   min %7.3f   max %7.3f\n", what,
              f.median, f.p10, f.p90, f.min, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: launcher_bench BIN_DIR STAMP_CLIENT [ROUNDS]\n");
    return 2;
  }
  std::string bin = argv[1];
  int rounds = argc > 3 ? std::atoi(argv[3]) : 300;
  char folder_template[] = "/tmp/halvex-launcher-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr)
    return 1;
  std::string folder = folder_template;
  std::string runtime = folder + "/runtime";
  mkdir(runtime.c_str(), 0700);
  if (!Copy(bin + "/HalvexLauncher", folder + "/HalvexLauncher") ||
      !Copy(argv[2], folder + "/Halvex")) {
    std::fprintf(stderr, "launcher_bench: cannot copy the programs\n");
    return 1;
  }
  std::string stamp = folder + "/stamp";
  setenv("HALVEX_BENCH_STAMP", stamp.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  std::vector<int64_t> direct, launched;
  // A few rounds first, so both paths find the files in the page cache.
  for (int round = -10; round < rounds; ++round) {
    int64_t d = OneRun(folder + "/Halvex", stamp);
    int64_t l = OneRun(folder + "/HalvexLauncher", stamp);
    if (d < 0 || l < 0) {
      std::fprintf(stderr, "launcher_bench: a run failed\n");
      return 1;
    }
    if (round >= 0) {
      direct.push_back(d);
      launched.push_back(l);
    }
  }
  std::printf("%d rounds, start of the program to the client's main (monotonic clock):\n", rounds);
  Figures d = Summarise(direct);
  Figures l = Summarise(launched);
  Print("client directly", d);
  Print("through the launcher", l);
  std::printf("the launcher adds %.3f ms (median against median; goal: at most 2 ms)\n",
              l.median - d.median);
  std::string command = "rm -rf '" + folder + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
