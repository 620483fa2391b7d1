#include "common/command_line.h"

#include <gtest/gtest.h>

#include "common/strings.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace halvex {
namespace {

using Args = std::vector<std::u16string>;

struct SplitCase {
  std::u16string line;
  Args args;
};

const SplitCase kSplitCases[] = {
    {u"prog.exe", {u"prog.exe"}},
    {u"prog.exe a b", {u"prog.exe", u"a", u"b"}},
    {u"\"C:\\Program Files\\x.exe\" arg", {u"C:\\Program Files\\x.exe", u"arg"}},
    {u"C:\\dir\\\"x y\" z", {u"C:\\dir\\\"x", u"y z"}},  // program name: no escapes
    {u"p \"a b\" c", {u"p", u"a b", u"c"}},
    {u"p a\\\"b", {u"p", u"a\"b"}},
    {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
    {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
    {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},
    {u"p \"\"", {u"p", u""}},
    {u"p \"\" x", {u"p", u"", u"x"}},
    {u"p   \t a  ", {u"p", u"a"}},
    {u"p \"{\\\"name\\\":\\\"v\\\"}\"", {u"p", u"{\"name\":\"v\"}"}},
    {u"p rollback \"{}\"", {u"p", u"rollback", u"{}"}},
    {u"p    ", {u"p"}},
    {u"p \"unterminated", {u"p", u"unterminated"}},
};

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(WideToUtf8(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.args);
#ifdef _WIN32
    // The system's own splitter must agree with ours, which the Linux build relies on.
    int count = 0;
    wchar_t** argv =
        CommandLineToArgvW(reinterpret_cast<const wchar_t*>(c.line.c_str()), &count);
    ASSERT_NE(argv, nullptr);
    Args system;
    for (int i = 0; i < count; ++i)
      system.push_back(reinterpret_cast<const char16_t*>(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(system, c.args);
#endif
  }
}

TEST(SplitArgumentsTest, ReadsEveryElementByTheUsualRules) {
  EXPECT_EQ(SplitArguments(u"\"C:\\a b\\x.exe\" -v"), (Args{u"C:\\a b\\x.exe", u"-v"}));
  EXPECT_EQ(SplitArguments(u"say \\\"hi\\\""), (Args{u"say", u"\"hi\""}));
  EXPECT_EQ(SplitArguments(u""), Args{});
  EXPECT_EQ(SplitArguments(u"   "), Args{});
}

TEST(QuoteArgumentTest, EveryTextComesBackAsOneArgument) {
  struct Case {
    std::u16string text;
    std::u16string quoted;
  };
  const Case cases[] = {
      {u"", u"\"\""},
      {u"plain", u"\"plain\""},
      {u"two words", u"\"two words\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},      // a\"b: the backslash before the quote doubles
      {u"C:\\dir\\", u"\"C:\\dir\\\\\""},  // a trailing backslash doubles
      {u"a\\b c", u"\"a\\b c\""},          // others stay single
      {u"\"\"", u"\"\\\"\\\"\""},
      {u"tab\there", u"\"tab\there\""},
      {u"\u66f4\u65b0 \U0001F600", u"\"\u66f4\u65b0 \U0001F600\""},
      {u"{\"description\":\"bug fixes\",\"size\":1}",
       u"\"{\\\"description\\\":\\\"bug fixes\\\",\\\"size\\\":1}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    std::u16string quoted = QuoteArgument(c.text);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(SplitArguments(quoted), Args{c.text});
    EXPECT_EQ(SplitArguments(u"first " + quoted + u" last"), (Args{u"first", c.text, u"last"}));
#ifdef _WIN32
    std::u16string line = u"x.exe " + quoted;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(argv[1])), c.text);
    LocalFree(argv);
#endif
  }
}

TEST(GetProcessArgumentsTest, StartsWithTheProgram) {
  Args args = GetProcessArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(GetFileNamePart(args[0]).find(u"halvex_common_unittests"), std::u16string::npos);
}

}  // namespace
}  // namespace halvex
