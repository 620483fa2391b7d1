// The updater program's command line, read for real by each target: the process command line
// through the platform's splitter, the last argument taken, the descriptor decoded.

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/strings.h"
#include "e2e/target.h"
#include "support/test_support.h"

namespace halvex {
namespace e2e {
namespace {

class UpdaterCommandLineTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    const Target& t = GetParam();
    install_ = WideToUtf8(dir_.path()) + "/Halvex Client";
    ASSERT_TRUE(CreateFolder(Utf8ToWide(install_)));
    updater_ = install_ + "/" + t.Exe("HalvexUpdater");
    ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.bin_dir + "/" + t.Exe("HalvexUpdater")),
                                 Utf8ToWide(updater_)));
  }

  int Run(const std::vector<std::string>& args, std::string& output) {
    RunOptions options;
    options.output = &output;
    int code = e2e::RunProgram(GetParam(), updater_, args, options);
    ReplaceCrLf(output);
    return code;
  }

  static void ReplaceCrLf(std::string& text) {
    std::u16string wide = Utf8ToWide(text);
    ReplaceAll(wide, u"\r\n", u"\n");
    text = WideToUtf8(wide);
  }

  // What the updater prints for its backup path: the installation folder with '/'.
  std::string BackupPath() const {
    std::string folder = GetParam().PathFor(install_);
    for (char& c : folder) {
      if (c == '\\')
        c = '/';
    }
    return folder + "/main.zip.bak";
  }

  test::ScopedTempDir dir_;
  std::string install_, updater_;
};

TEST_P(UpdaterCommandLineTest, ReadsTheLastArgument) {
  std::string out;
  EXPECT_EQ(Run({}, out), 0);  // nothing to do
  EXPECT_EQ(out, "");

  ASSERT_EQ(Run({"rollback"}, out), 1);
  EXPECT_NE(out.find("mode: rollback\n"), std::string::npos) << out;
  EXPECT_NE(out.find("backup: " + BackupPath() + "\n"), std::string::npos) << out;

  // Non-ASCII text survives command line -> UTF-8 -> descriptor; the download address gets
  // its last component percent-encoded.
  ASSERT_EQ(Run({"rollback", "{\"file_url\":\"http://h/d/\xE4\xB8\xAD a.zip\",\"size\":3}"}, out),
            1);
  EXPECT_NE(out.find("mode: update\n"), std::string::npos) << out;
  EXPECT_NE(out.find("get: http://h/d/%E4%B8%AD+a%2Ezip\n"), std::string::npos) << out;
  EXPECT_NE(out.find("main.zip\n"), std::string::npos) << out;

  for (const char* bad : {"Rollback", "rollback ", "{\"a\":1} x", "{"}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(Run({bad}, out), 1);
    EXPECT_EQ(out, "command line: unusable\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, UpdaterCommandLineTest, ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
}  // namespace halvex
