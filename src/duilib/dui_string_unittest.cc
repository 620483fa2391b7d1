/*
 * Tests CDuiString. The first test runs a table of Format cases, each a lambda formatting into a
 * fresh string, compared through str() under a SCOPED_TRACE naming the case. Further tests check
 * Format's return value and null format, then appending, comparing, finding, slicing and replacing
 * on short texts.
 */
#include "duilib/dui_string.h"

#include <gtest/gtest.h>

#include <string>

namespace DuiLib {
namespace {

TEST(DuiStringTest, FormatConversions) {
  // Each case is a trace name, the expected text and a function that produces the string.
  struct Case {
    const char* name;
    std::u16string expected;
    CDuiString (*format)();
  };
  const Case kCases[] = {
      {"progress text", u"更新进度40%",
       [] {
         CDuiString s;
         s.Format(u"更新进度%d%%", 40);
         return s;
       }},
      {"negative int", u"-17|0|2147483647",
       [] {
         CDuiString s;
         s.Format(u"%d|%d|%d", -17, 0, 2147483647);
         return s;
       }},
      {"int minimum", u"-2147483648",
       [] {
         CDuiString s;
         // This cast yields the smallest int, whose magnitude only fits once widened.
         s.Format(u"%d", static_cast<int>(0x80000000u));
         return s;
       }},
      {"unsigned above int range", u"4294967295",
       [] {
         CDuiString s;
         s.Format(u"%u", 4294967295u);
         return s;
       }},
      {"string and null string", u"[abc] [(null)]",
       [] {
         CDuiString s;
         s.Format(u"[%s] [%s]", u"abc", static_cast<const char16_t*>(nullptr));
         return s;
       }},
      {"width and zero padding", u"  7|007|7  |ab   ",
       [] {
         CDuiString s;
         // Width 3 pads 7 with spaces, then with zeros, then on the right; "%-5s" follows "ab"
         // with three spaces.
         s.Format(u"%3d|%03d|%-3d|%-5s", 7, 7, 7, u"ab");
         return s;
       }},
      {"negative with zero padding", u"-07",
       [] {
         CDuiString s;
         s.Format(u"%03d", -7);
         return s;
       }},
      {"precision cuts a string", u"abc",
       [] {
         CDuiString s;
         s.Format(u"%.3s", u"abcdef");
         return s;
       }},
      {"hex", u"ff|FF|0",
       [] {
         CDuiString s;
         s.Format(u"%x|%X|%x", 255u, 255u, 0u);
         return s;
       }},
      {"unknown conversion kept", u"%q 5",
       [] {
         CDuiString s;
         // The unknown conversion takes no argument, so the 5 reaches %d.
         s.Format(u"%q %d", 5);
         return s;
       }},
      {"lone percent at the end", u"100%",
       [] {
         CDuiString s;
         s.Format(u"100%");
         return s;
       }},
      {"replaces earlier text", u"x",
       [] {
         // Starts non-empty so that any leftover old text would show.
         CDuiString s(u"old text");
         s.Format(u"x");
         return s;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CDuiString result = c.format();
    EXPECT_EQ(result.str(), c.expected);
  }
}

TEST(DuiStringTest, FormatReturnsLengthAndHandlesNullFormat) {
  CDuiString s(u"keep?");
  // "12-ab" is five units long.
  EXPECT_EQ(s.Format(u"%d-%s", 12, u"ab"), 5);
  EXPECT_EQ(s, u"12-ab");
  EXPECT_EQ(s.Format(nullptr), 0);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(DuiStringTest, AppendCompareAndFind) {
  CDuiString s(u"btnOk");
  s.Append(nullptr);  // a null text adds nothing
  s += u"!";
  s.Append(u"?");
  EXPECT_EQ(s, u"btnOk!?");
  EXPECT_EQ(CDuiString(static_cast<const char16_t*>(nullptr)).GetLength(), 0);

  EXPECT_EQ(CDuiString(u"btnOk").Compare(u"btnOk"), 0);
  EXPECT_NE(CDuiString(u"btnOk").Compare(u"btnok"), 0);
  EXPECT_EQ(CDuiString(u"RoundImage").CompareNoCase(u"roundIMAGE"), 0);
  // The texts differ at the third letter: 'c' sorts before 'd'.
  EXPECT_LT(CDuiString(u"abc").CompareNoCase(u"ABD"), 0);
  // Equal up to the shorter text, the longer one compares greater.
  EXPECT_GT(CDuiString(u"abcd").CompareNoCase(u"ABC"), 0);
  // Only ASCII letters fold: other characters must match exactly.
  EXPECT_NE(CDuiString(u"Ä").CompareNoCase(u"ä"), 0);

  CDuiString path(u"a/b/c.png");
  EXPECT_EQ(path.Find(u'/'), 1);
  // Starting at 2 skips the '/' at index 1.
  EXPECT_EQ(path.Find(u'/', 2), 3);
  EXPECT_EQ(path.Find(u".png"), 5);
  EXPECT_EQ(path.Find(u'x'), -1);
  // A start past the end returns -1 instead of searching.
  EXPECT_EQ(path.Find(u'/', 99), -1);
  EXPECT_EQ(path.Mid(2, 1), u"b");
  EXPECT_EQ(path.Mid(5), u".png");
  EXPECT_EQ(path.Mid(50), u"");
  EXPECT_EQ(path.Left(1), u"a");
  EXPECT_EQ(path.Right(3), u"png");
  EXPECT_EQ(path.Right(99), path);
  EXPECT_EQ(path.Replace(u"/", u"\\"), 2);
  EXPECT_EQ(path, u"a\\b\\c.png");
  EXPECT_EQ(path.Replace(u"", u"x"), 0);
  EXPECT_EQ(path.GetAt(100), 0);
}

}  // namespace
}  // namespace DuiLib
