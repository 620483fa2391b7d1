#include "common/log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/log.h"
#include "common/strings.h"
#include "support/test_support.h"
#include "support/text_order.h"

namespace halvex {
namespace {

NativePath N(const std::u16string& text) {
  NativePath native;
  ToNativePath(text, native);
  return native;
}

std::vector<std::string> SplitFileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  const std::string end = log_internal::LineEnd();
  size_t start = 0;
  while (start < bytes.size()) {
    size_t at = bytes.find(end, start);
    if (at == std::string::npos) {
      lines.push_back(bytes.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(bytes.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

// Whether |line| is a line of this process as the tests' LogFiles name it, with |text|.
bool IsOurLine(const std::string& line, const std::string& text) {
  std::string found;
  uint32_t pid = 0;
  return test::IsLogLine(line, "Prog", "9.8.7", &found, &pid) && pid == test::OwnPid() &&
         found == text;
}

// A log folder "logs" beside a folder "outside" that holds what must never change.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = dir_.Child(u"logs");
    outside_ = dir_.Child(u"outside");
    ASSERT_TRUE(CreateFolder(logs_));
    ASSERT_TRUE(CreateFolder(outside_));
    ASSERT_TRUE(test::WriteFileBytes(outside_ + u"/secret.txt", "secret"));
    folder_ = Folder::Open(logs_);
    ASSERT_TRUE(folder_.IsValid());
  }

  LogFileOptions Options(uint64_t max_bytes = kLogFileMaxBytes) const {
    LogFileOptions options;
    options.max_bytes = max_bytes;
    options.program = "Prog";
    options.version = "9.8.7";
    return options;
  }
  // The bytes one line of |text| takes in the file: the stamp has a fixed width.
  size_t LineBytes(const std::string& text) const {
    return FormatLogLine(LogTime(), "Prog", test::OwnPid(), "9.8.7", text).size() +
           std::strlen(log_internal::LineEnd());
  }
  std::string Read(const std::u16string& name) const {
    std::string bytes;
    return test::ReadFileBytes(logs_ + u"/" + name, bytes) ? bytes : std::string();
  }
  bool Exists(const std::u16string& name) const {
    return folder_.Inspect(N(name)) != EntryKind::kMissing;
  }

  test::ScopedTempDir dir_;
  std::u16string logs_, outside_;
  Folder folder_;
};

TEST(LogLineTest, FormatsTheMomentTheProgramAndTheText) {
  struct Case {
    const char* name;
    LogTime time;
    std::string text;
    std::string expected;
  } cases[] = {
      {"east of UTC", {2026, 12, 13, 14, 5, 9, 7, 60}, "[Download] x",
       "2026-12-13 14:05:09.007 +01:00 HalvexUpdater[4242] 1.0.0 [Download] x"},
      {"UTC", {2027, 1, 2, 0, 0, 0, 999, 0}, "a", "2027-01-02 00:00:00.999 +00:00 HalvexUpdater[4242] 1.0.0 a"},
      {"west of UTC, half hours", {1999, 7, 31, 23, 59, 59, 0, -(3 * 60 + 30)}, "b",
       "1999-07-31 23:59:59.000 -03:30 HalvexUpdater[4242] 1.0.0 b"},
      {"line breaks and other control characters", {2026, 1, 1, 1, 1, 1, 1, 345},
       "one\r\ntwo\tthree\x1b", "2026-01-01 01:01:01.001 +05:45 HalvexUpdater[4242] 1.0.0 one  two three "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatLogLine(c.time, "HalvexUpdater", 4242, "1.0.0", c.text), c.expected);
  }
  // A text far longer than any event is cut, not written whole.
  std::string huge(100000, 'x');
  EXPECT_LT(FormatLogLine(LogTime(), "P", 1, "1", huge).size(), 10000u);
}

TEST(LogLineTest, SystemErrorsShowTheirCodeAndTheSystemsWords) {
  test::ScopedTempDir dir;
  ASSERT_FALSE(OpenFile(dir.Child(u"missing.txt"), FileMode::kRead).IsValid());
  const int code = LastErrorCode();
  ASSERT_NE(code, 0);
  const std::string text = SystemErrorText(code);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(DescribeSystemError(code), std::to_string(code) + " (" + text + ")");
}

TEST_F(LogFileTest, AppendsOneStampedLinePerEvent) {
  LogFile log(folder_, Options());
  EXPECT_TRUE(log.Append("[Download] download package completed, result: 1"));
  EXPECT_TRUE(log.Append("two\nlines"));
  std::vector<std::string> lines = SplitFileLines(Read(u"halvex.log"));
  ASSERT_EQ(lines.size(), 2u) << Read(u"halvex.log");
  EXPECT_TRUE(IsOurLine(lines[0], "[Download] download package completed, result: 1"))
      << lines[0];
  EXPECT_TRUE(IsOurLine(lines[1], "two lines")) << lines[1];
  EXPECT_FALSE(Exists(u"halvex.log.1"));

  // A second writer (the other program) appends; nothing is lost or replaced.
  LogFile other(folder_, Options());
  EXPECT_TRUE(other.Append("three"));
  lines = SplitFileLines(Read(u"halvex.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(IsOurLine(lines[2], "three")) << lines[2];
}

// The file takes lines until the next one would pass the limit; that one starts a new file
// and the full one becomes "halvex.log.1", replacing the older one.
TEST_F(LogFileTest, RotatesWhenTheNextLineWouldPassTheLimit) {
  const size_t line = LineBytes("line 00");
  LogFile log(folder_, Options(3 * line));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(log.Append("line 0" + std::to_string(i)));
  EXPECT_EQ(Read(u"halvex.log").size(), 3 * line) << "exactly at the limit is still one file";
  EXPECT_FALSE(Exists(u"halvex.log.1"));

  ASSERT_TRUE(log.Append("line 03"));
  std::vector<std::string> older = SplitFileLines(Read(u"halvex.log.1"));
  std::vector<std::string> current = SplitFileLines(Read(u"halvex.log"));
  ASSERT_EQ(older.size(), 3u);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_TRUE(IsOurLine(older[0], "line 00")) << older[0];
  EXPECT_TRUE(IsOurLine(current[0], "line 03")) << current[0];

  for (int i = 4; i < 10; ++i)
    ASSERT_TRUE(log.Append("line 0" + std::to_string(i)));
  older = SplitFileLines(Read(u"halvex.log.1"));
  current = SplitFileLines(Read(u"halvex.log"));
  // Two files and no more: lines 0-5 are gone with the older file that was replaced.
  ASSERT_EQ(older.size(), 3u);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_TRUE(IsOurLine(older[0], "line 06")) << older[0];
  EXPECT_TRUE(IsOurLine(current[0], "line 09")) << current[0];
  EXPECT_FALSE(Exists(u"halvex.log.2"));
}

// A link planted at the older file's name is replaced by the rotation as the name it is;
// what it points to is never written.
TEST_F(LogFileTest, RotationReplacesALinkAtTheOlderName) {
  if (!test::MakeSymbolicLink(logs_ + u"/halvex.log.1", "../outside/secret.txt"))
    GTEST_SKIP() << "this system cannot show a link to a file";
  const size_t line = LineBytes("x");
  LogFile log(folder_, Options(line));
  ASSERT_TRUE(log.Append("a"));
  ASSERT_TRUE(log.Append("b"));
  EXPECT_EQ(folder_.Inspect(N(u"halvex.log.1")), EntryKind::kFile);
  EXPECT_TRUE(IsOurLine(SplitFileLines(Read(u"halvex.log.1"))[0], "a"));
  std::string secret;
  ASSERT_TRUE(test::ReadFileBytes(outside_ + u"/secret.txt", secret));
  EXPECT_EQ(secret, "secret");
}

// Two programs (two LogFiles, each with handles of its own, as two processes have) and two
// threads in each write at once with frequent rotations: every line arrives whole, no file
// passes the limit, and no writer's lines land out of order (as they would when one wrote
// into a file that another had just rotated away).
TEST_F(LogFileTest, WritersAtOnceLeaveWholeLinesInOrder) {
  const size_t line = LineBytes("writer 0 thread 0 line 000");
  const uint64_t limit = 25 * line;
  // Four threads take turns at one lock; on a loaded machine (under Wine especially) a turn
  // can take longer than the second a program waits before it gives up logging, which is not
  // what this test is about.
  LogFileOptions options = Options(limit);
  options.lock_wait_ms = 60000;
  LogFile first(folder_, options);
  LogFile second(folder_, options);
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    for (int t = 0; t < 2; ++t) {
      LogFile* log = w == 0 ? &first : &second;
      threads.emplace_back([log, w, t] {
        for (int i = 0; i < kLines; ++i) {
          char text[64];
          std::snprintf(text, sizeof(text), "writer %d thread %d line %03d", w, t, i);
          log->Append(text);
        }
      });
    }
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_TRUE(first.enabled());
  EXPECT_TRUE(second.enabled());

  std::map<std::string, int> last;  // "writer w thread t" -> its last line number seen
  for (const char16_t* name : {u"halvex.log.1", u"halvex.log"}) {
    SCOPED_TRACE(WideToUtf8(name));
    const std::string bytes = Read(name);
    EXPECT_LE(bytes.size(), limit);
    for (const std::string& l : SplitFileLines(bytes)) {
      std::string text;
      uint32_t pid = 0;
      ASSERT_TRUE(test::IsLogLine(l, "Prog", "9.8.7", &text, &pid)) << l;
      ASSERT_EQ(pid, test::OwnPid()) << l;
      int w = -1, t = -1, n = -1;
      ASSERT_EQ(std::sscanf(text.c_str(), "writer %d thread %d line %d", &w, &t, &n), 3) << l;
      ASSERT_EQ(text.size(), std::strlen("writer 0 thread 0 line 000")) << l;
      const std::string who = "writer " + std::to_string(w) + " thread " + std::to_string(t);
      if (last.count(who) != 0) {
        EXPECT_GT(n, last[who]) << l;
      }
      last[who] = n;
    }
  }
  EXPECT_FALSE(Exists(u"halvex.log.2"));
}

// What is not a plain file of one name at the log's or the lock's name is left alone: the
// line is not written, the file log stays off, and nothing outside changes.
TEST_F(LogFileTest, WhatIsNoPlainFileAtItsNameIsLeftAlone) {
  struct Case {
    const char* name;
    const char16_t* planted;
    // Plants the thing; false when the system cannot show it.
    std::function<bool(const std::u16string& path)> plant;
  } cases[] = {
      {"a folder at the log's name", u"halvex.log",
       [](const std::u16string& path) { return CreateFolder(path); }},
      {"a folder at the lock's name", u"halvex.log.lock",
       [](const std::u16string& path) { return CreateFolder(path); }},
      {"a link to a file outside", u"halvex.log",
       [](const std::u16string& path) {
         return test::MakeSymbolicLink(path, "../../outside/secret.txt");
       }},
      {"a dangling link", u"halvex.log",
       [](const std::u16string& path) {
         return test::MakeSymbolicLink(path, "../../outside/made.txt");
       }},
      {"a link to a folder outside", u"halvex.log",
       [](const std::u16string& path) { return test::MakeSymbolicLink(path, "../../outside"); }},
      {"a link at the lock's name", u"halvex.log.lock",
       [](const std::u16string& path) {
         return test::MakeSymbolicLink(path, "../../outside/secret.txt");
       }},
  };
  const std::map<std::string, std::string> before = test::SnapshotTree(outside_);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string folder = logs_ + u"/" + Utf8ToWide(std::to_string(index++));
    ASSERT_TRUE(CreateFolder(folder));
    if (!c.plant(folder + u"/" + c.planted)) {
      std::printf("%s: this system cannot show it\n", c.name);
      continue;
    }
    Folder opened = Folder::Open(folder);
    ASSERT_TRUE(opened.IsValid());
    const EntryKind kind = opened.Inspect(N(c.planted));
    LogFile log(opened, Options());
    EXPECT_FALSE(log.Append("must go nowhere"));
    EXPECT_FALSE(log.enabled());
    EXPECT_FALSE(log.Append("nor this"));
    EXPECT_EQ(opened.Inspect(N(c.planted)), kind);
    EXPECT_EQ(test::SnapshotTree(outside_), before);
  }
}

TEST_F(LogFileTest, WithoutAFolderNothingIsWritten) {
  LogFile log(Folder(), Options());
  EXPECT_FALSE(log.enabled());
  EXPECT_FALSE(log.Append("nowhere"));
}

// The levels below the user's base folder are made when missing and never passed through a
// link: a link there would have the log (and, elevated, a folder of ours) made elsewhere.
TEST_F(LogFileTest, LevelsBelowTheBaseAreMadeAndNeverALink) {
  Folder base = Folder::Open(dir_.path());
  ASSERT_TRUE(base.IsValid());
  Folder made = OpenLogFolderBelow(base, {N(u"Halvex"), N(u"logs")});
  ASSERT_TRUE(made.IsValid());
  LogFile log(made, Options());
  EXPECT_TRUE(log.Append("in place"));
  std::string bytes;
  EXPECT_TRUE(test::ReadFileBytes(dir_.Child(u"Halvex/logs/halvex.log"), bytes));

  ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"file"), "a file"));
  EXPECT_FALSE(OpenLogFolderBelow(base, {N(u"file"), N(u"logs")}).IsValid());
  if (test::MakeSymbolicLink(dir_.Child(u"linked"), "outside")) {
    const std::map<std::string, std::string> before = test::SnapshotTree(outside_);
    EXPECT_FALSE(OpenLogFolderBelow(base, {N(u"linked"), N(u"logs")}).IsValid());
    EXPECT_EQ(test::SnapshotTree(outside_), before);
    EXPECT_FALSE(Folder::Open(outside_ + u"/logs").IsValid()) << "made through the link";
  }
}

}  // namespace
}  // namespace halvex
