// Benchmark of the archive component against the tools people compare it with, run side by
// side on the same machine and the same files: backup (our Zip vs Info-ZIP `zip -r -8`),
// extraction (our Unzip vs `unzip` and `bsdtar -x`) into an empty folder and over an existing
// installation of the same files (where an updater works), and the peak memory of extracting
// a 1 GiB package. Prints wall, user and system times and ratios; asserts nothing.
//
//   zip_bench run WORKDIR [TREE_MB] [--extraction-only]   what bench/zip_bench.sh runs
//   zip_bench zip SOURCE ARCHIVE [--serial]
//   zip_bench unzip ARCHIVE DESTINATION [--serial]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/strings.h"
#include "zip/zip_file.h"
#include "zip/zip_tree.h"
#include "bench_content.h"

extern char** environ;

namespace {

using halvex::Utf8ToWide;

// --- deterministic content (Random and TextSource: bench_content.h) ---------------------

std::string RandomBytes(size_t size, Random& r) {
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = r.Next();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// Like a program or a data file: random stretches, runs of a few byte values, zero padding.
std::string SemiCompressible(size_t size, Random& r) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    size_t block = 4096;
    switch (r.Below(10)) {
      case 0:
      case 1:
      case 2:
        out += RandomBytes(block, r);
        break;
      case 3:
        out.append(block, '\0');
        break;
      default:
        for (size_t i = 0; i < block; ++i)
          out.push_back(static_cast<char>(0x40 + (r.Below(16) & (r.Below(2) ? 3 : 15))));
    }
  }
  out.resize(size);
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct TreeStats {
  int files = 0;
  int folders = 0;
  uint64_t bytes = 0;
};

// An installation-like tree of about |megabytes| MB below root/app.
TreeStats MakeInstallTree(const std::string& root, uint64_t megabytes) {
  TreeStats stats;
  TextSource text;
  Random r(42);
  const double scale = static_cast<double>(megabytes) / 300.0;
  std::vector<std::string> folders;
  for (int top = 0; top < 12; ++top) {
    std::string a = root + "/app/module" + std::to_string(top);
    folders.push_back(a);
    for (int mid = 0; mid < 5; ++mid) {
      std::string b = a + "/part" + std::to_string(mid);
      folders.push_back(b);
      for (int low = 0; low < 3; ++low)
        folders.push_back(b + "/res" + std::to_string(low));
    }
  }
  folders.push_back(root + "/app/bin");
  folders.push_back(root + "/app/media");
  for (const std::string& f : folders)
    halvex::CreateFolder(Utf8ToWide(f));
  stats.folders = static_cast<int>(folders.size()) + 1;

  auto add = [&](const std::string& path, const std::string& bytes) {
    WriteFile(path, bytes);
    ++stats.files;
    stats.bytes += bytes.size();
  };
  const size_t bin = folders.size() - 2;
  const size_t media = folders.size() - 1;
  // Many small text files: sources, scripts, XML, translations.
  static const char* const kTextKinds[] = {".xml", ".js", ".txt", ".json", ".lua", ".ini"};
  int text_files = static_cast<int>(8000 * scale);
  for (int i = 0; i < text_files; ++i) {
    size_t size = 300 + r.Below(24000);
    add(folders[r.Below(static_cast<uint32_t>(bin))] + "/file" + std::to_string(i) +
            kTextKinds[r.Below(6)],
        text.Make(size, r));
  }
  // Programs and libraries.
  int binaries = std::max(1, static_cast<int>(6 * scale));
  for (int i = 0; i < binaries; ++i)
    add(folders[bin] + "/library" + std::to_string(i) + ".dll", SemiCompressible(15 << 20, r));
  // Data that does not compress.
  for (int i = 0; i < std::max(1, static_cast<int>(2 * scale)); ++i)
    add(folders[bin] + "/data" + std::to_string(i) + ".pak", RandomBytes(25 << 20, r));
  // Already compressed: images, archives.
  for (int i = 0; i < static_cast<int>(300 * scale); ++i)
    add(folders[media] + "/image" + std::to_string(i) + ".png",
        RandomBytes(20000 + r.Below(180000), r));
  for (int i = 0; i < static_cast<int>(20 * scale); ++i)
    add(folders[media] + "/bundle" + std::to_string(i) + ".zip", RandomBytes(1 << 20, r));
  for (int i = 0; i < static_cast<int>(30 * scale); ++i)
    add(folders[media] + "/log" + std::to_string(i) + ".gz", RandomBytes(300000, r));
  return stats;
}

// A tree of about 1 GiB that becomes a package of about the same size: mostly content that is
// stored, some that is deflated.
TreeStats MakePackageTree(const std::string& root) {
  TreeStats stats;
  TextSource text;
  Random r(99);
  halvex::CreateFolder(Utf8ToWide(root + "/app/big"));
  halvex::CreateFolder(Utf8ToWide(root + "/app/small"));
  stats.folders = 3;
  for (int i = 0; i < 16; ++i) {
    std::string bytes = RandomBytes(64 << 20, r);
    WriteFile(root + "/app/big/blob" + std::to_string(i) + ".gz", bytes);
    ++stats.files;
    stats.bytes += bytes.size();
  }
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = text.Make(40000, r);
    WriteFile(root + "/app/small/text" + std::to_string(i) + ".txt", bytes);
    ++stats.files;
    stats.bytes += bytes.size();
  }
  return stats;
}

// --- running contenders -------------------------------------------------------------------

struct RunResult {
  double seconds = 0;
  double user_seconds = 0;
  double system_seconds = 0;
  long max_rss_kib = 0;
  int code = -1;
};

double Seconds(const struct timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

std::string g_rss_file;  // where /usr/bin/time leaves the peak memory, when it is there

// Runs a shell command (which should exec the measured program) and takes its wall time and
// peak resident memory. The memory comes from /usr/bin/time, which forks the command from its
// own small process: our rusage would count this (much larger) process's pages as well,
// since a spawned child shares them until it execs.
RunResult Run(const std::string& command) {
  RunResult result;
  std::string full = command;
  if (!g_rss_file.empty())
    full = "/usr/bin/time -f %M -o " + Quote(g_rss_file) + " /bin/sh -c " + Quote(command);
  const char* argv[] = {"/bin/sh", "-c", full.c_str(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return result;
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The shell's usage includes the command's, which it waited for.
  result.user_seconds = Seconds(usage.ru_utime);
  result.system_seconds = Seconds(usage.ru_stime);
  result.max_rss_kib = usage.ru_maxrss;
  if (!g_rss_file.empty()) {
    std::ifstream in(g_rss_file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] >= '0' && line[0] <= '9')
        result.max_rss_kib = std::atol(line.c_str());
    }
  }
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HaveTool(const std::string& tool) {
  return Run("command -v " + tool + " >/dev/null 2>&1").code == 0;
}

uint64_t FileSize(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Contender {
  std::string name;
  std::string command;
  std::string prepare = {};  // run (untimed) before each timed run
  double best = 0;
  double user = 0;    // of the best run
  double system = 0;  // of the best run
  long rss = 0;
  bool ok = true;
};

// Runs every contender |rounds| times, interleaved, and keeps each one's best time.
void Race(std::vector<Contender>& contenders, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      if (!c.prepare.empty())
        Run(c.prepare);
      RunResult r = Run(c.command);
      if (r.code != 0) {
        c.ok = false;
        fprintf(stderr, "  %s failed (exit %d): %s\n", c.name.c_str(), r.code, c.command.c_str());
      }
      if (round == 0 || r.seconds < c.best) {
        c.best = r.seconds;
        c.user = r.user_seconds;
        c.system = r.system_seconds;
      }
      c.rss = std::max(c.rss, r.max_rss_kib);
    }
  }
}

void PrintRace(const std::vector<Contender>& contenders, size_t ours, uint64_t bytes) {
  for (const Contender& c : contenders) {
    printf("  %-28s %7.2f s (user %6.2f, sys %6.2f)  %7.1f MB/s  max RSS %6.1f MiB%s\n",
           c.name.c_str(), c.best, c.user, c.system, static_cast<double>(bytes) / 1e6 / c.best,
           c.rss / 1024.0, c.ok ? "" : "  (FAILED)");
  }
  for (size_t i = 0; i < contenders.size(); ++i) {
    if (i == ours)
      continue;
    printf("  ratio %s / %s = %.2f\n", contenders[ours].name.c_str(), contenders[i].name.c_str(),
           contenders[ours].best / contenders[i].best);
  }
}

// The contender named |name|, or null.
const Contender* Find(const std::vector<Contender>& contenders, const std::string& name) {
  for (const Contender& c : contenders) {
    if (c.name == name)
      return &c;
  }
  return nullptr;
}

// Extraction of |archive| by us (both cores and one), unzip and bsdtar, each into a folder of
// its own below |out|: emptied before every run, or (|over_existing|) holding the same files
// from the run before, as an installation does when an updater replaces it.
std::vector<Contender> ExtractionContenders(const std::string& self,
                                            const std::string& archive,
                                            const std::string& out,
                                            bool over_existing) {
  auto folder = [&](const std::string& who) { return Quote(out + "-" + who); };
  // Each run starts with nothing of the run before waiting to be written back: whoever came
  // after a large write would otherwise pay for the writeback of someone else's files.
  auto empty = [&](const std::string& who) {
    return over_existing ? std::string("sync") : "rm -rf " + folder(who) + " && sync";
  };
  std::vector<Contender> contenders = {
      {"ours (Unzip, 2 threads)", Quote(self) + " unzip " + Quote(archive) + " " + folder("ours"),
       empty("ours")},
      {"ours (Unzip, 1 thread)",
       Quote(self) + " unzip " + Quote(archive) + " " + folder("ours-serial") + " --serial",
       empty("ours-serial")},
  };
  if (HaveTool("unzip"))
    contenders.push_back(
        {"unzip", "exec unzip -q -o " + Quote(archive) + " -d " + folder("unzip"), empty("unzip")});
  if (HaveTool("bsdtar"))
    contenders.push_back({"bsdtar -x",
                          "mkdir -p " + folder("bsdtar") + " && exec bsdtar -xf " + Quote(archive) +
                              " -C " + folder("bsdtar"),
                          empty("bsdtar")});
  if (over_existing) {
    // The installation each one replaces, made by bsdtar so that nobody starts from files of
    // its own writing.
    for (const char* who : {"ours", "ours-serial", "unzip", "bsdtar"}) {
      Run("rm -rf " + folder(who) + " && mkdir -p " + folder(who) + " && bsdtar -xf " +
          Quote(archive) + " -C " + folder(who));
    }
  }
  return contenders;
}

void PrintAgainstBsdtar(const std::vector<Contender>& contenders, const char* where) {
  const Contender* bsdtar = Find(contenders, "bsdtar -x");
  if (bsdtar == nullptr)
    return;
  for (const char* name : {"ours (Unzip, 2 threads)", "ours (Unzip, 1 thread)"}) {
    const Contender* ours = Find(contenders, name);
    printf("  %s: %s / bsdtar -x: wall %.2f, user %.2f, sys %.2f\n", where, name,
           ours->best / bsdtar->best, ours->user / bsdtar->user, ours->system / bsdtar->system);
  }
}

int RunAll(const std::string& self,
           const std::string& work,
           uint64_t tree_mb,
           bool extraction_only) {
  const int rounds = 3;
  const std::string src = work + "/src";
  std::string stamp = src + "/.made-" + std::to_string(tree_mb);
  TreeStats stats;
  if (FileSize(stamp) == 0) {
    printf("Generating an installation tree of about %llu MB in %s ...\n",
           static_cast<unsigned long long>(tree_mb), src.c_str());
    Run("rm -rf " + Quote(src));
    stats = MakeInstallTree(src, tree_mb);
    WriteFile(stamp, std::to_string(stats.files) + " " + std::to_string(stats.folders) + " " +
                         std::to_string(stats.bytes));
  } else {
    std::ifstream in(stamp);
    in >> stats.files >> stats.folders >> stats.bytes;
  }
  printf("Tree: %d files, %d folders, %.1f MB (text, libraries, random data, .png/.zip/.gz)\n",
         stats.files, stats.folders, static_cast<double>(stats.bytes) / 1e6);
  printf("Machine: %ld cores online\n\n", sysconf(_SC_NPROCESSORS_ONLN));
  if (access("/usr/bin/time", X_OK) == 0)
    g_rss_file = work + "/rss.txt";
  else
    printf("(no /usr/bin/time: peak memory includes this driver's own pages)\n");

  // Backup.
  std::vector<Contender> zips = {
      {"ours (Zip, 2 threads)",
       Quote(self) + " zip " + Quote(src + "/app") + " " + Quote(work + "/ours.zip")},
      {"ours (Zip, 1 thread)", Quote(self) + " zip " + Quote(src + "/app") + " " +
                                   Quote(work + "/ours-serial.zip") + " --serial"},
  };
  if (HaveTool("zip")) {
    zips.push_back(
        {"zip -r -8",
         "cd " + Quote(src) + " && exec zip -q -r -8 " + Quote(work + "/infozip.zip") + " app",
         "rm -f " + Quote(work + "/infozip.zip")});
  }
  if (extraction_only) {
    if (FileSize(work + "/ours.zip") == 0)
      Run(zips[0].command);  // the archive the extractions read, made once
  } else {
    printf("Backup (best of 2):\n");
    Race(zips, 2);
    PrintRace(zips, 0, stats.bytes);
    if (zips.size() > 2)
      printf("  ratio %s / %s = %.2f\n", zips[1].name.c_str(), zips[2].name.c_str(),
             zips[1].best / zips[2].best);
    printf("  archive sizes: ours %.1f MB, zip -r -8 %.1f MB\n\n",
           static_cast<double>(FileSize(work + "/ours.zip")) / 1e6,
           static_cast<double>(FileSize(work + "/infozip.zip")) / 1e6);
  }

  // Extraction of the same archive, into empty folders and over the files a run before left.
  const std::string archive = work + "/ours.zip";
  const std::string out = work + "/out";
  const struct {
    bool over_existing;
    const char* title;
    const char* where;
  } extractions[] = {
      {false, "into an empty folder", "empty folder"},
      {true, "over an existing installation of the same files", "over existing"},
  };
  for (const auto& e : extractions) {
    std::vector<Contender> unzips = ExtractionContenders(self, archive, out, e.over_existing);
    printf("Extraction of our backup archive %s (best of %d):\n", e.title, rounds);
    Race(unzips, rounds);
    PrintRace(unzips, 0, stats.bytes);
    PrintAgainstBsdtar(unzips, e.where);
    for (const char* who : {"ours", "ours-serial", "unzip", "bsdtar"})
      Run("rm -rf " + Quote(out + "-" + who));
    printf("\n");
  }
  if (extraction_only)
    return 0;

  // Peak memory of extracting a 1 GiB package.
  const std::string big = work + "/package-src";
  const std::string package = work + "/package.zip";
  if (FileSize(package) < (1ull << 30)) {
    printf("Generating a package of about 1 GiB ...\n");
    Run("rm -rf " + Quote(big));
    MakePackageTree(big);
    Run(Quote(self) + " zip " + Quote(big + "/app") + " " + Quote(package));
    Run("rm -rf " + Quote(big));
  }
  std::vector<Contender> memory = {
      {"ours (Unzip, 2 threads)",
       Quote(self) + " unzip " + Quote(package) + " " + Quote(out + "-big"),
       "rm -rf " + Quote(out + "-big")},
  };
  if (HaveTool("unzip"))
    memory.push_back({"unzip",
                      "exec unzip -q -o " + Quote(package) + " -d " + Quote(out + "-big-unzip"),
                      "rm -rf " + Quote(out + "-big-unzip")});
  printf("Extraction of a %.2f GiB package (%llu bytes):\n",
         static_cast<double>(FileSize(package)) / (1 << 30),
         static_cast<unsigned long long>(FileSize(package)));
  Race(memory, 1);
  PrintRace(memory, 0, FileSize(package));
  Run("rm -rf " + Quote(out + "-big") + " " + Quote(out + "-big-unzip"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "zip" && argc >= 4) {
    halvex::zip::ZipWriterOptions options;
    options.parallel = !(argc >= 5 && std::strcmp(argv[4], "--serial") == 0);
    return halvex::zip::WriteArchive({Utf8ToWide(argv[2])}, Utf8ToWide(argv[3]), options, nullptr,
                                     nullptr)
               ? 0
               : 1;
  }
  if (command == "unzip" && argc >= 4) {
    halvex::UnzipOptions options;
    options.parallel = !(argc >= 5 && std::strcmp(argv[4], "--serial") == 0);
    halvex::CZipFile zip(options);
    return zip.Unzip(Utf8ToWide(argv[2]), Utf8ToWide(argv[3]), nullptr) ? 0 : 1;
  }
  if (command == "run" && argc >= 3) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
      return 1;
    self[n] = '\0';
    halvex::CreateFolder(Utf8ToWide(argv[2]));
    bool extraction_only = argc >= 5 && std::strcmp(argv[4], "--extraction-only") == 0;
    return RunAll(self, argv[2], argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 300,
                  extraction_only);
  }
  fprintf(stderr,
          "usage: zip_bench run WORKDIR [TREE_MB] [--extraction-only] | "
          "zip SOURCE ARCHIVE [--serial] | unzip ARCHIVE DESTINATION [--serial]\n");
  return 2;
}
