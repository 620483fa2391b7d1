// Cross-checks with archive tools nobody here wrote: Info-ZIP zip/unzip/zipinfo, bsdtar, 7z
// and Python's zipfile read our archives, and we extract theirs to the tree unzip produces.
// A tool that is not installed skips its checks with a message.

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>

#include "common/file_util.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "zip/zip_file.h"
#include "support/zip_test_archive.h"

namespace halvex {
namespace {

struct ShellResult {
  int code = -1;
  std::string output;
};

// Runs |command| with sh in a UTF-8 locale (the tools then keep non-ASCII names as they are).
ShellResult Shell(const std::string& command) {
  // The subshell keeps the export to this one command. 2>&1 merges stderr into the captured
  // output, so assertion messages show a tool's complaints. </dev/null means a tool that would
  // prompt (unzip before overwriting, for one) reads end of input instead of waiting on the test's
  // stdin.
  std::string full = "(export LC_ALL=C.UTF-8; " + command + ") 2>&1 </dev/null";
  ShellResult result;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr)
    return result;
  char buffer[4096];
  size_t n;
  // Reads to end of input before pclose, so the whole merged output is kept and pclose only waits
  // for the shell to exit.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    result.output.append(buffer, n);
  int status = pclose(pipe);
  // A shell ended by a signal reports -1, the same as a failed popen. Such a run then fails every
  // check that expects 0, or at most 1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HaveTool(const std::string& tool) {
  // command -v is a shell builtin that exits 0 only when the name resolves, so a missing tool
  // prints nothing and just yields false.
  return Shell("command -v " + tool + " >/dev/null").code == 0;
}

// Fills "%A", "%D", "%S", "%T" of a command template.
std::string Fill(std::string text, const std::map<char, std::string>& values) {
  // Each pass finds the next '%'. A letter missing from |values| skips both characters. After a
  // replacement the search resumes past the inserted text, so a '%' inside a value is never
  // expanded again. A '%' as the last character stays as it is. For example, "unzip -t %A" with A
  // = /tmp/x.zip becomes "unzip -t '/tmp/x.zip'".
  for (size_t pos = text.find('%'); pos != std::string::npos && pos + 1 < text.size();
       pos = text.find('%', pos)) {
    auto it = values.find(text[pos + 1]);
    if (it == values.end()) {
      pos += 2;
      continue;
    }
    // Single quotes make a path holding spaces or non-ASCII characters one shell word.
    std::string quoted = "'" + it->second + "'";
    text.replace(pos, 2, quoted);
    pos += quoted.size();
  }
  return text;
}

class ZipCrossCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree mixes compressible text, random bytes, an empty file, an empty folder, a deep path
    // and non-ASCII names. Fixed seeds make every run write the same bytes.
    test::WriteTree(Path("src"), {
                                     {"app/readme.txt", test::TextBytes(20000, 1)},
                                     {"app/bin/tool", test::RandomBytes(50000, 2)},
                                     {"app/data/empty.dat", ""},
                                     {"app/data/pictures.gz", test::RandomBytes(10000, 3)},
                                     {"app/data/mixed.bin",
                                      test::TextBytes(70000, 4) + test::RandomBytes(70000, 5)},
                                     {"app/a/b/c/deep.txt", "deep"},
                                     {"app/Grüße/日本語.txt", "non-ASCII name"},
                                     {"app/empty-folder/", ""},
                                 });
    // Owner execute is what the 81C000 attribute check and the executable comparison in the other
    // test look for.
    ASSERT_EQ(chmod(Native("src/app/bin/tool").c_str(), 0755), 0);
  }

  std::u16string Path(const std::string& relative) const {
    return dir_.path() + u"/" + Utf8ToWide(relative);
  }
  std::string Native(const std::string& relative) const { return WideToUtf8(Path(relative)); }
  // Only the owner's execute bit counts. stat follows links.
  bool Executable(const std::string& relative) const {
    struct stat st = {};
    return stat(Native(relative).c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  }

  test::ScopedTempDir dir_;
};

TEST_F(ZipCrossCheckTest, OtherToolsReadOurArchives) {
  CZipFile zip;
  // The archive is written beside "src", not inside it, so it never joins the tree that
  // extractions are compared with.
  ASSERT_TRUE(zip.Zip({Path("src/app")}, Path("ours.zip")));
  const std::string archive = Native("ours.zip");

  // zipinfo comes with unzip, so without unzip the attribute checks cannot run either.
  if (!HaveTool("unzip")) {
    GTEST_SKIP() << "unzip is not installed (scripts/setup_packages.sh installs it)";
  }
  ShellResult tested = Shell(Fill("unzip -t %A", {{'A', archive}}));
  EXPECT_EQ(tested.code, 0) << tested.output;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;

  ShellResult info = Shell(Fill("zipinfo -v %A", {{'A', archive}}));
  EXPECT_EQ(info.code, 0) << info.output;
  // Each line must appear somewhere in the verbose report. The attribute values carry the Unix
  // mode in their high 16 bits: 0x41C0 is 040700 (folder, owner rwx), 0x8180 is 0100600 and 0x81C0
  // is 0100700 (the executable).
  for (const char* expected : {
           "operating system of origin:      NTFS",
           "version of encoding software:                   2.3",
           "ID 0x5455 (universal time) and 5 data bytes",
           "local extra field has UTC/GMT modification/access/creation times",
           "compression method:                             deflated",
           "compression sub-type (deflation):               maximum",
           "compression method:                             none (stored)",
           "extended local header:                          no",
           "non-MSDOS external file attributes:             41C000 hex",
           "MS-DOS file attributes (10 hex):                dir",
           "non-MSDOS external file attributes:             818000 hex",
           "non-MSDOS external file attributes:             81C000 hex",
           "MS-DOS file attributes (20 hex):                arc",
       }) {
    EXPECT_NE(info.output.find(expected), std::string::npos) << "zipinfo lacks: " << expected;
  }

  struct Case {
    const char* tool;
    const char* extract;  // %A archive, %D destination
  } const cases[] = {
      {"unzip", "unzip -q -o %A -d %D"},
      {"bsdtar", "mkdir -p %D && bsdtar -tvf %A >/dev/null && bsdtar -xf %A -C %D"},
      {"python3",
       "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
       "assert z.testzip() is None; z.extractall(sys.argv[2])' %A %D"},
      {"7z", "7z x -y -bd -o%D %A >/dev/null"},
  };
  // The source tree is read once, and every tool's extraction must match it exactly.
  const auto source = test::ReadTree(Path("src"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!HaveTool(c.tool)) {
      printf("  [skipped] %s is not installed\n", c.tool);
      continue;
    }
    // Each tool extracts into its own "by-<tool>" folder, so no result overlays another.
    std::string destination = Native(std::string("by-") + c.tool);
    ShellResult run = Shell(Fill(c.extract, {{'A', archive}, {'D', destination}}));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(test::TreeDifference(test::ReadTree(Utf8ToWide(destination)), source), "");
  }
}

// Here unzip's extraction of the same archive is the reference, not the source tree. Both Info-ZIP
// tools are needed because several cases create with zip and every case extracts with unzip.
TEST_F(ZipCrossCheckTest, ExtractsArchivesOfOtherToolsLikeUnzip) {
  if (!HaveTool("unzip") || !HaveTool("zip")) {
    GTEST_SKIP() << "Info-ZIP zip/unzip are not installed (scripts/setup_packages.sh)";
  }
  // Python's zipfile writing every file with a Zip64 local header, and (its entry-count
  // threshold lowered) the Zip64 end records.
  const char* python_zip64 =
      "python3 -c 'import os, sys, zipfile\n"
      "zipfile.ZIP_FILECOUNT_LIMIT = 2\n"
      "os.chdir(sys.argv[1])\n"
      "with zipfile.ZipFile(sys.argv[2], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "  for folder, dirs, files in os.walk(\"app\"):\n"
      "    dirs.sort()\n"
      "    z.write(folder)\n"
      "    for f in sorted(files):\n"
      "      p = os.path.join(folder, f)\n"
      "      info = zipfile.ZipInfo.from_file(p, p)\n"
      "      info.compress_type = zipfile.ZIP_DEFLATED\n"
      "      with open(p, \"rb\") as i, z.open(info, \"w\", force_zip64=True) as o:\n"
      "        o.write(i.read())\n"
      "' %S %A";
  struct Case {
    const char* what;
    const char* tool;
    const char* create;  // %S source folder, %A archive, %T scratch file
  } const cases[] = {
      {"Info-ZIP zip", "zip", "cd %S && zip -q -r %A app"},
      {"Info-ZIP zip to a pipe (data descriptors)", "zip", "cd %S && zip -q -r - app | cat > %A"},
      {"Python zipfile with Zip64 records", "python3", python_zip64},
      {"bsdtar", "bsdtar", "cd %S && bsdtar -a -cf %A app"},
      {"7z", "7z", "cd %S && 7z a -tzip -bd -y %A app >/dev/null"},
      {"executable stub before the entries", "zip",
       "cd %S && zip -q -r %T app && printf MZ > %A && head -c 5000 /dev/zero >> %A && "
       "cat %T >> %A"},
      {"stub with offsets fixed by zip -A", "zip",
       "cd %S && zip -q -r %T app && printf MZ > %A && head -c 5000 /dev/zero >> %A && "
       "cat %T >> %A && zip -q -A %A"},
  };
  // |index| grows only for cases that run. It names each case's archive, scratch file and two
  // extraction folders ("0.zip", "0-plain.zip", "0-unzip", "0-ours"), so no case reuses another's
  // files.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!HaveTool(c.tool)) {
      printf("  [skipped] %s: %s is not installed\n", c.what, c.tool);
      continue;
    }
    std::string name = std::to_string(index++);
    std::string archive = Native(name + ".zip");
    // %T is used only by the stub cases, which prepend an "MZ" header and 5000 zero bytes to a
    // plain archive.
    ShellResult made = Shell(
        Fill(c.create, {{'S', Native("src")}, {'A', archive}, {'T', Native(name + "-plain.zip")}}));
    ASSERT_EQ(made.code, 0) << made.output;

    ShellResult reference =
        Shell(Fill("unzip -q -o %A -d %D", {{'A', archive}, {'D', Native(name + "-unzip")}}));
    // unzip warns (exit 1) about the stub's extra bytes but extracts.
    ASSERT_LE(reference.code, 1) << reference.output;

    CZipFile zip;
    EXPECT_TRUE(zip.Unzip(Utf8ToWide(archive), Path(name + "-ours"), nullptr));
    auto ours = test::ReadTree(Path(name + "-ours"));
    EXPECT_EQ(test::TreeDifference(ours, test::ReadTree(Path(name + "-unzip"))), "");
    // Checked against the generated bytes themselves, so a tool that mangled the binary the same
    // way as ours would still fail. A missing entry reads as empty through operator[] and fails
    // too.
    EXPECT_TRUE(ours["app/bin/tool"] == test::RandomBytes(50000, 2));
    // The execute bit is compared with unzip's result rather than fixed, since archives from some
    // tools may carry no Unix mode.
    EXPECT_EQ(Executable(name + "-ours/app/bin/tool"), Executable(name + "-unzip/app/bin/tool"));
  }
}

}  // namespace
}  // namespace halvex
