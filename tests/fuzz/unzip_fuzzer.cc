// libFuzzer target: extraction of an archive (CZipFile::Unzip), which the updater runs on a
// downloaded package. No archive may crash it or trip a sanitizer, and nothing may be created
// outside the destination: each input is extracted into <scratch>/a/dest, and afterwards <scratch>
// must hold only the archive and a/, and a/ only dest. The destination holds an installed file,
// p.bin, and the extraction a patch plan for it, as for a delta package: a zstd entry of that
// name is decoded against it (corpus/unzip/patch.zip is one, from make_unzip_seeds.py).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "common/sha256.h"
#include "common/sha256_hasher.h"
#include "common/strings.h"
#include "zip/zip_file.h"

namespace {

// The names in |folder|, without "." and "..".
std::set<std::string> List(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// Removes |path| and everything below it, without following links.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // an extracted folder may have come without write permission
    for (const std::string& name : List(path))
      RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

const std::string& Scratch() {
  static const std::string* scratch = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-unzip-fuzz.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    atexit([] { RemoveTree(Scratch()); });
    return new std::string(pattern);
  }();
  return *scratch;
}

std::string Sha256Hex(const std::string& bytes) {
  halvex::Sha256Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return halvex::DigestHex(hasher.Finish());
}

// The installed file and what its patch makes (make_unzip_seeds.py writes the same).
std::string PatchBase() {
  std::string base;
  for (int i = 0; i < 64; ++i)
    base += "the installed file a patch is made against\n";
  return base;
}

std::shared_ptr<const halvex::zip::PatchPlan> Plan() {
  static const std::shared_ptr<const halvex::zip::PatchPlan> plan = [] {
    std::string result = PatchBase();
    for (size_t at = 0, n = 0; n < 3 && (at = result.find("made", at)) != std::string::npos; ++n)
      result.replace(at, 4, "MADE");
    result += "and a new last line\n";
    auto made = std::make_shared<halvex::zip::PatchPlan>();
    made->patches[u"p.bin"] = {Sha256Hex(PatchBase()), Sha256Hex(result), result.size()};
    made->control_entry = u"halvex-delta.json";
    return made;
  }();
  return plan;
}

void Fail(const char* what, const std::set<std::string>& names) {
  fprintf(stderr, "unzip_fuzzer: %s:", what);
  for (const std::string& name : names)
    fprintf(stderr, " \"%s\"", name.c_str());
  fprintf(stderr, "\n");
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& scratch = Scratch();
  const std::string archive = scratch + "/in.zip";
  const std::string outer = scratch + "/a";
  const std::string destination = outer + "/dest";

  int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0)
    abort();
  if (mkdir(outer.c_str(), 0700) != 0 || mkdir(destination.c_str(), 0700) != 0)
    abort();

  const std::string base = PatchBase();
  fd = open((destination + "/p.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, base.data(), base.size()) != static_cast<ssize_t>(base.size()) ||
      close(fd) != 0)
    abort();

  halvex::CZipFile zip;
  zip.patch_plan = Plan();
  zip.Unzip(halvex::Utf8ToWide(archive), halvex::Utf8ToWide(destination), nullptr);

  const std::set<std::string> outer_names = List(outer);
  if (outer_names != std::set<std::string>{"dest"})
    Fail("created beside the destination", outer_names);
  const std::set<std::string> scratch_names = List(scratch);
  if (scratch_names != std::set<std::string>{"a", "in.zip"})
    Fail("created outside the destination", scratch_names);
  RemoveTree(outer);
  return 0;
}
