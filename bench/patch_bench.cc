// Applying a delta package against extracting the full package, run side by side over the same
// installation: one large file (100 MB by default, text-like so that deflate has work to do)
// of which about 5 % changed in small scattered edits, plus a few small files. Each run is a
// child process of its own, so its peak memory is its own; the memory is read twice: the
// kernel's peak resident size (which counts the pages of the mapped old and new file, file
// cache the system can drop or write out at any time) and the peak of anonymous memory (the
// heap and stacks that the process alone holds), sampled every few milliseconds.
// Prints times, ratios and memory; asserts nothing.
//
//   patch_bench run WORKDIR [FILE_MB]    what bench/patch_bench.sh runs
//   patch_bench apply ARCHIVE DESTINATION PLAN     (one child: extract with the plan)
//   patch_bench full ARCHIVE DESTINATION           (one child: extract as it is)

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_WINDOWLOG_MAX
#include <zstd.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/sha256.h"
#include "common/sha256_hasher.h"
#include "common/strings.h"
#include "zip/zip_file.h"
#include "zip_bench/bench_content.h"

namespace {

using halvex::Utf8ToWide;

// Text with a skewed vocabulary, compressing about as real text files do.
std::string Text(size_t size, Random& r) {
  static const TextSource source;
  return source.Make(size, r);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string HexSha256(const std::string& bytes) {
  halvex::Sha256Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return halvex::DigestHex(hasher.Finish());
}

// --- a minimal archive writer: stored, deflated or raw zstd entries, no Zip64 ---------------

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct Entry {
  std::string name;
  uint16_t method;
  std::string data;  // as stored
  uint32_t crc;
  uint32_t size;
};

std::string Deflate(const std::string& in) {
  z_stream s = {};
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, in.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Below the release tool's level: the patch is made once per run here, and applying it costs
// about the same whatever the level.
constexpr int kLevel = 12;

std::string ZstdPatch(const std::string& old_content, const std::string& new_content) {
  int window_log = 10;
  while ((uint64_t{1} << window_log) < old_content.size())
    ++window_log;
  window_log = std::min(window_log + 1, static_cast<int>(ZSTD_WINDOWLOG_MAX));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_refPrefix(cctx, old_content.data(), old_content.size());
  std::string frame(ZSTD_compressBound(new_content.size()), '\0');
  size_t made = ZSTD_compress2(cctx, &frame[0], frame.size(), new_content.data(),
                               new_content.size());
  ZSTD_freeCCtx(cctx);
  frame.resize(ZSTD_isError(made) ? 0 : made);
  return frame;
}

Entry MakeEntry(const std::string& name, const std::string& content, uint16_t method,
                std::string data) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                    static_cast<uInt>(content.size()));
  return {name, method, std::move(data), static_cast<uint32_t>(crc),
          static_cast<uint32_t>(content.size())};
}

std::string Archive(const std::vector<Entry>& entries) {
  std::string out;
  std::string central;
  for (const Entry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034b50);
    Put16(out, e.method == 93 ? 63 : 20);
    Put16(out, 0x0800);
    Put16(out, e.method);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, e.crc);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put32(out, e.size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.data;
    Put32(central, 0x02014b50);
    Put16(central, 0x0300 | 63);
    Put16(central, e.method == 93 ? 63 : 20);
    Put16(central, 0x0800);
    Put16(central, e.method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, e.crc);
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put32(central, e.size);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, (0100644u) << 16);
    Put32(central, offset);
    central += e.name;
  }
  const uint32_t directory = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, directory);
  Put16(out, 0);
  return out;
}

// --- one child per run -----------------------------------------------------------------------

long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0)
      return std::atol(line.c_str() + length + 1);
  }
  return 0;
}

// Runs |work| while a thread samples the anonymous resident memory; prints "anon_kib=N".
int Sampled(const std::function<bool()>& work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::thread sampler([&] {
    while (!done) {
      long now = StatusKib("RssAnon:");
      if (now > peak)
        peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  bool ok = work();
  done = true;
  sampler.join();
  // The peak resident size of this program since it started (a fork's pages before exec
  // would count in getrusage's figure, not here).
  std::printf("anon_kib=%ld hwm_kib=%ld ok=%d\n", peak.load(), StatusKib("VmHWM:"), ok ? 1 : 0);
  return ok ? 0 : 1;
}

struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
  long anon_kib = 0;
  bool ok = false;
};

Run Child(const std::string& self, const std::vector<std::string>& args) {
  std::string command = "'" + self + "'";
  for (const std::string& a : args)
    command += " '" + a + "'";
  Run run;
  auto start = std::chrono::steady_clock::now();
  int fds[2];
  if (pipe(fds) != 0)
    return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string output;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t hwm = output.find("hwm_kib=");
  if (hwm != std::string::npos)
    run.max_rss_kib = std::atol(output.c_str() + hwm + 8);
  size_t at = output.find("anon_kib=");
  if (at != std::string::npos)
    run.anon_kib = std::atol(output.c_str() + at + 9);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("ok=1") != std::string::npos;
  return run;
}

Run Median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

int RunBench(const std::string& self, const std::string& work, size_t file_mb) {
  std::system(("rm -rf '" + work + "' && mkdir -p '" + work + "'").c_str());
  Random r(42);
  std::printf("making a %zu MB file and its next release (about 5 %% changed)...\n", file_mb);
  const std::string old_big = Text(file_mb << 20, r);
  std::string new_big = old_big;
  // 5 % of the bytes changed, in edits of 64 bytes to 4 KiB spread over the file.
  size_t changed = 0;
  while (changed < new_big.size() / 20) {
    size_t length = 64 + r.Below(4096);
    size_t at = r.Below(static_cast<uint32_t>(new_big.size() - length));
    std::string edit = Text(length, r);
    new_big.replace(at, length, edit);
    changed += length;
  }
  std::vector<std::pair<std::string, std::string>> small_old, small_new;
  for (int i = 0; i < 50; ++i) {
    std::string name = "res/file" + std::to_string(i) + ".txt";
    std::string content = Text(20000 + r.Below(20000), r);
    small_old.push_back({name, content});
    small_new.push_back({name, i % 10 == 0 ? content + "changed" : content});
  }

  // The full package: every file of the new release, deflated.
  std::vector<Entry> full;
  full.push_back(MakeEntry("big.dat", new_big, 8, Deflate(new_big)));
  for (auto& [name, content] : small_new)
    full.push_back(MakeEntry(name, content, 8, Deflate(content)));
  // The delta: the changed files as patches, the plan beside it.
  std::vector<Entry> delta;
  std::string plan;  // lines: name base_sha256 sha256 size
  auto add_patch = [&](const std::string& name, const std::string& before, const std::string& after) {
    delta.push_back(MakeEntry(name, after, 93, ZstdPatch(before, after)));
    plan += name + " " + HexSha256(before) + " " + HexSha256(after) + " " +
            std::to_string(after.size()) + "\n";
  };
  auto t0 = std::chrono::steady_clock::now();
  add_patch("big.dat", old_big, new_big);
  double make_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (size_t i = 0; i < small_old.size(); ++i) {
    if (small_old[i].second != small_new[i].second)
      add_patch(small_new[i].first, small_old[i].second, small_new[i].second);
  }
  const std::string full_bytes = Archive(full);
  const std::string delta_bytes = Archive(delta);
  WriteAll(work + "/full.zip", full_bytes);
  WriteAll(work + "/delta.zip", delta_bytes);
  WriteAll(work + "/plan.txt", plan);
  std::printf("full package %zu bytes, delta %zu bytes: %.2f %% (big.dat's patch made at level %d "
              "in %.1f s)\n",
              full_bytes.size(), delta_bytes.size(), 100.0 * delta_bytes.size() / full_bytes.size(),
              kLevel, make_seconds);

  const std::string install = work + "/install";
  auto reset = [&] {
    std::system(("rm -rf '" + install + "' && mkdir -p '" + install + "/res'").c_str());
    WriteAll(install + "/big.dat", old_big);
    for (auto& [name, content] : small_old)
      WriteAll(install + "/" + name, content);
    sync();
  };
  std::vector<Run> applies, fulls;
  for (int round = 0; round < 3; ++round) {
    reset();
    Run a = Child(self, {"apply", work + "/delta.zip", install, work + "/plan.txt"});
    if (!a.ok || ReadAll(install + "/big.dat") != new_big) {
      std::printf("the delta was not applied\n");
      return 1;
    }
    applies.push_back(a);
    reset();
    Run f = Child(self, {"full", work + "/full.zip", install});
    if (!f.ok || ReadAll(install + "/big.dat") != new_big) {
      std::printf("the full package was not extracted\n");
      return 1;
    }
    fulls.push_back(f);
  }
  Run a = Median(applies);
  Run f = Median(fulls);
  std::printf("%-34s %8s %14s %14s\n", "over the installed release", "seconds", "peak RSS MiB",
              "peak anon MiB");
  std::printf("%-34s %8.2f %14.1f %14.1f\n", "apply the delta", a.seconds, a.max_rss_kib / 1024.0,
              a.anon_kib / 1024.0);
  std::printf("%-34s %8.2f %14.1f %14.1f\n", "extract the full package", f.seconds,
              f.max_rss_kib / 1024.0, f.anon_kib / 1024.0);
  std::printf("apply / full extraction: %.2f\n", a.seconds / f.seconds);
  std::printf("(peak RSS counts the mapped old and new file's pages: file cache, not heap)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  if (argc >= 3 && std::string(argv[1]) == "run")
    return RunBench(self, argv[2], argc >= 4 ? static_cast<size_t>(std::atoi(argv[3])) : 100);
  if (argc == 5 && std::string(argv[1]) == "apply") {
    auto plan = std::make_shared<halvex::zip::PatchPlan>();
    std::istringstream lines(ReadAll(argv[4]));
    std::string name, base, result;
    uint64_t size = 0;
    while (lines >> name >> base >> result >> size)
      plan->patches[Utf8ToWide(name)] = {base, result, size};
    return Sampled([&] {
      halvex::CZipFile zip;
      zip.patch_plan = plan;
      return zip.Unzip(Utf8ToWide(argv[2]), Utf8ToWide(argv[3]), nullptr);
    });
  }
  if (argc == 4 && std::string(argv[1]) == "full") {
    return Sampled([&] {
      halvex::CZipFile zip;
      return zip.Unzip(Utf8ToWide(argv[2]), Utf8ToWide(argv[3]), nullptr);
    });
  }
  std::fprintf(stderr, "usage: patch_bench run WORKDIR [FILE_MB]\n");
  return 2;
}
