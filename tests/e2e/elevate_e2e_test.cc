// HalvexPrivilegeElevate as a real program, on every available target: which verb starts the
// file ("open" when the elevator's folder is writable, "runas" when not), that the parameter
// string reaches it as one argument exactly as given, and when nothing is started at all.
//
// Every run waits for the elevator and for whatever it started to end, so a record is complete
// when the run returns, and a missing record shows that nothing was started.
//
// The started file records the verb it was started with and what it received:
//   native: "open" runs the file itself, a script that execs arg_recorder with "open"; "runas"
//           goes through pkexec, here a stand-in first on PATH that execs arg_recorder "runas".
//   win32:  the file is a document whose class has an "open" and a "runas" command in the
//           registry, each running arg_recorder.exe with its verb, so Wine's real
//           ShellExecuteEx shows which verb the elevator asked for.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/strings.h"
#include "e2e/target.h"
#include "support/test_support.h"

namespace halvex {
namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string U8(const std::u16string& s) {
  return WideToUtf8(s);
}

void WriteScript(const std::string& path, const std::string& body) {
  ASSERT_TRUE(test::WriteFileBytes(Utf8ToWide(path), "#!/bin/sh\n" + body + "\n"));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

class ElevateTest : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    for (const Target& t : AvailableTargets()) {
      if (!t.wine)
        continue;
      std::string recorder = t.PathFor(t.tests_dir + "/arg_recorder.exe");
      for (const char* verb : {"open", "runas"}) {
        std::string command = "wine reg add 'HKCR\\HalvexTest.Doc\\shell\\" + std::string(verb) +
                              "\\command' /ve /d '" + recorder + " " + verb +
                              " \"%1\" %*' /f >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
      }
      ASSERT_EQ(system("wine reg add 'HKCR\\.hxtest' /ve /d HalvexTest.Doc /f >/dev/null 2>&1"),
                0);
      // A program that keeps the Wine session (its server and system processes) running for
      // the whole suite: a run that waits for what the elevator started must not wait for the
      // session to wind down, nor start it.
      keeper_dir_ = new test::ScopedTempDir();
      std::string ready = U8(keeper_dir_->path()) + "/ready";
      session_keeper_ = new Running(Spawn(t, t.tests_dir + "/test_child.exe", {t.PathFor(ready)}));
      ASSERT_TRUE(session_keeper_->started());
      ASSERT_TRUE(test::WaitUntil([&] { return FileExists(Utf8ToWide(ready)); }, 60000));
    }
  }

  static void TearDownTestSuite() {
    for (const Target& t : AvailableTargets())
      EndTargetProcesses(t);
    delete session_keeper_;
    session_keeper_ = nullptr;
    delete keeper_dir_;
    keeper_dir_ = nullptr;
  }

  void SetUp() override {
    const Target& t = GetParam();
    base_ = U8(dir_.path());
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    app_ = base_ + "/app";
    records_ = base_ + "/records";
    bin_ = base_ + "/bin";
    for (const std::string& d : {app_, records_, bin_})
      ASSERT_TRUE(CreateFolder(Utf8ToWide(d)));
    ASSERT_EQ(chmod(records_.c_str(), 0777), 0);
    elevator_ = app_ + "/" + t.Exe("HalvexPrivilegeElevate");
    ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.bin_dir + "/" + t.Exe("HalvexPrivilegeElevate")),
                                 Utf8ToWide(elevator_)));
    std::string recorder = t.tests_dir + "/" + t.Exe("arg_recorder");
    if (t.wine) {
      file_ = t.PathFor(base_ + "/target.hxtest");
      ASSERT_TRUE(test::WriteFileBytes(Utf8ToWide(base_ + "/target.hxtest"), "document"));
    } else {
      file_ = base_ + "/target";
      WriteScript(file_, "exec '" + recorder + "' open \"$0\" \"$@\"");
      WriteScript(bin_ + "/pkexec", "exec '" + recorder + "' runas \"$@\"");
    }
  }

  // Runs the elevator with |args| until it and whatever it started have ended; true when it
  // exited 0 as it always must.
  bool RunElevator(const std::vector<std::string>& args, bool writable, const std::string& record) {
    const Target& t = GetParam();
    RunOptions options;
    options.env["HALVEX_RECORD_FILE"] = t.PathFor(record);
    options.env["PATH"] = bin_ + ":" + test::GetEnvOr("PATH", "/usr/bin:/bin");
    options.await_descendants = true;
    if (!writable) {
      if (t.wine) {
        options.read_only_dir = app_;  // root may write anywhere else
      } else {
        chmod(app_.c_str(), 0555);
        options.as_nobody = geteuid() == 0;
      }
    }
    return e2e::RunProgram(t, elevator_, args, options) == 0;
  }

  static test::ScopedTempDir* keeper_dir_;
  static Running* session_keeper_;

  test::ScopedTempDir dir_;
  std::string base_, app_, records_, bin_, elevator_, file_;
};

test::ScopedTempDir* ElevateTest::keeper_dir_ = nullptr;
Running* ElevateTest::session_keeper_ = nullptr;

TEST_P(ElevateTest, StartsTheFileWithTheVerbItsFolderCallsFor) {
  if (GetParam().wine && geteuid() != 0)
    GTEST_SKIP() << "a read-only folder under Wine needs a mount, and so root";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Lines params;  // what the started program receives after its verb and file
  } cases[] = {
      // The parameter string is one argument, blanks and quotes and all.
      {"quotes", {"@FILE@", "say \"hi\" x"}, {"say \"hi\" x"}},
      {"quoted_group", {"@FILE@", "\"a b\" c"}, {"\"a b\" c"}},
      {"empty_parameters", {"@FILE@", ""}, {""}},
      {"earlier_args_ignored", {"ignored", "also ignored", "@FILE@", "p"}, {"p"}},
  };
  for (bool writable : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (writable ? " writable" : " read-only"));
      std::string record = records_ + "/" + c.name + (writable ? ".w" : ".r");
      std::vector<std::string> args = c.args;
      for (std::string& a : args) {
        if (a == "@FILE@")
          a = file_;
      }
      ASSERT_TRUE(RunElevator(args, writable, record));
      Lines expected = {writable ? "open" : "runas", file_};
      expected.insert(expected.end(), c.params.begin(), c.params.end());
      EXPECT_EQ(test::ReadRecord(Utf8ToWide(record)), expected);
    }
    // The probe leaves nothing behind in the elevator's folder.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + app_ + "' | grep -v HalvexPrivilegeElevate)\"").c_str()),
              0);
  }
}

// Whatever the parameter string holds, the started program receives exactly it, as its one
// argument: a descriptor with blanks must not fall apart into several.
TEST_P(ElevateTest, HandsTheParameterStringOnAsOneArgument) {
  if (GetParam().wine && geteuid() != 0)
    GTEST_SKIP() << "a read-only folder under Wine needs a mount, and so root";
  struct Case {
    const char* name;
    std::string parameters;
  } cases[] = {
      {"blanks", "bug fixes and more"},
      {"quotes", "say \"hi\" and \"bye\""},
      {"backslash_before_quote", "a\\\"b and c\\\\\"d"},
      {"trailing_backslashes", "C:\\Program Files\\Halvex\\\\"},
      {"backslashes_inside", "C:\\a b\\c"},
      {"empty", ""},
      {"non_ascii", "\xE6\x9B\xB4\xE6\x96\xB0 \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"tab", "a\tb"},
      {"descriptor",
       "{\"file_url\":\"http://127.0.0.1:8080/dl/main.zip\",\"size\":1024,"
       "\"description\":\"bug fixes, \\\"quoted\\\" notes\",\"is_force\":false,"
       "\"path\":\"C:\\\\Program Files\\\\Halvex\\\\\"}"},
  };
  for (bool writable : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (writable ? " writable" : " read-only"));
      std::string record = records_ + "/one_" + c.name + (writable ? ".w" : ".r");
      ASSERT_TRUE(RunElevator({file_, c.parameters}, writable, record));
      EXPECT_EQ(test::ReadRecord(Utf8ToWide(record)),
                (Lines{writable ? "open" : "runas", file_, c.parameters}));
    }
  }
}

TEST_P(ElevateTest, StartsNothingWithoutAFileToStart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no_arguments", {}},
      {"one_argument", {"@FILE@"}},
      {"empty_file", {"", "p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = records_ + "/" + c.name;
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "@FILE@")
        a = file_;
    }
    ASSERT_TRUE(RunElevator(args, true, record));
    EXPECT_FALSE(FileExists(Utf8ToWide(record)));
  }
}

TEST_P(ElevateTest, ExitsZeroWhenTheStartFails) {
  std::string record = records_ + "/missing";
  ASSERT_TRUE(RunElevator({GetParam().PathFor(base_ + "/no-such-file"), "x"}, true, record));
}

INSTANTIATE_TEST_SUITE_P(Targets, ElevateTest, ::testing::ValuesIn(AvailableTargets()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
}  // namespace halvex
