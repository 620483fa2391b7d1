/*
 * Table-driven tests of the string and path helpers. Each test walks a case array, labels failures
 * with SCOPED_TRACE, and compares one function's output with the expected value. The cases pin
 * edge behavior such as empty input, mixed separators, climbing components, NUL units and
 * ill-formed UTF-8.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// A trailing separator yields an empty name, and a server path splits only at its last separator,
// leaving "\\server" as the folder.
TEST(PathPartsTest, SplitsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    std::u16string path, folder, name;
  } cases[] = {
      {u"C:\\a\\b.exe", u"C:\\a", u"b.exe"},
      {u"C:/a\\b/c.txt", u"C:/a\\b", u"c.txt"},
      {u"C:/a/b\\c.txt", u"C:/a/b", u"c.txt"},
      {u"plain.txt", u"", u"plain.txt"},
      {u"C:\\dir\\", u"C:\\dir", u""},
      {u"/", u"", u""},
      {u"", u"", u""},
      {u"\\\\server\\share", u"\\\\server", u"share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(GetFolderPart(c.path), c.folder);
    EXPECT_EQ(GetFileNamePart(c.path), c.name);
  }
}

// Only empty and "." pieces are dropped. "..", "..." and names that merely start with dots stay,
// for IsClimbingComponent to judge.
TEST(PathPartsTest, ComponentsSkipEmptyAndDotLevelsOnly) {
  struct Case {
    std::u16string path;
    std::vector<std::u16string> components;
  } cases[] = {
      {u"a/b\\c.txt", {u"a", u"b", u"c.txt"}},
      {u"./a//b/./", {u"a", u"b"}},
      {u"", {}},
      {u"../x/.../y", {u"..", u"x", u"...", u"y"}},
      {u".hidden/..x", {u".hidden", u"..x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(PathComponents(c.path), c.components);
  }
}

// Trace of "a/. ./..": "a" gives 1, ". ." counts as a climb to 0, and ".." would reach -1, so the
// result is -1. "..a" holds a letter and counts as a level.
TEST(RelativeDepthTest, CountsLevelsAndRefusesEveryWayOut) {
  struct Case {
    std::u16string path;
    int depth;
  } cases[] = {
      {u"a.txt", 1},
      {u"a/b\\c.txt", 3},
      {u"a/./b/", 2},
      {u"a//b", 2},
      {u"", 0},
      {u".", 0},
      {u"a/..", 0},
      {u"a/../b", 1},
      {u"..", -1},
      {u"a/../../b", -1},
      {u"a\\..\\..\\b", -1},
      // Windows drops trailing dots and blanks, so these climb there.
      {u"...", -1},
      {u"a/. ./..", -1},
      {u"..a", 1},
      {u"/etc/passwd", -1},
      {u"\\server\\share", -1},
      {u"C:\\Windows", -1},
      {u"c:rel", -1},
      {u"1:x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(RelativeDepth(c.path), c.depth);
  }
}

// "///" with "//" -> "\" replaces the first pair and resumes at the third slash, leaving that
// slash alone.
TEST(ReplaceAllTest, ResumesAfterTheInsertedTextAndIgnoresEmptySearch) {
  struct Case {
    std::u16string text;
    const char16_t* search;
    const char16_t* replacement;
    std::u16string expected;
  } cases[] = {
      {u"///", u"//", u"\\", u"\\/"},
      {u"a\\b\\c", u"\\", u"/", u"a/b/c"},
      {u"aaa", u"a", u"aa", u"aaaaaa"},  // inserted text is not searched again
      {u"abc", u"", u"x", u"abc"},       // would otherwise never end
      {u"abc", nullptr, u"x", u"abc"},
      {u"abc", u"b", nullptr, u"abc"},
      {u"abc", u"b", u"", u"ac"},
      {u"", u"a", u"b", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    std::u16string text = c.text;
    // Works on a copy because ReplaceAll edits in place.
    ReplaceAll(text, c.search, c.replacement);
    EXPECT_EQ(text, c.expected);
  }
}

// Even '-', '_', '.' and '~' are encoded. A NUL byte inside the string becomes %00, because
// UrlEncode walks the whole length.
TEST(UrlEncodeTest, KeepsOnlyLettersAndDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b-c", "a+b%2Dc"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {"-_.~/", "%2D%5F%2E%7E%2F"},
      {std::string("a\0b", 3), "a%00b"},
      {"AZaz09", "AZaz09"},
      {"\xFF", "%FF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UrlEncode(c.in), c.out);
  }
}

// Only text after the last separator is encoded. A query holding a '/' keeps its earlier part raw,
// an existing %20 becomes %2520, and a backslash before the name comes back as '/'.
TEST(EncodeUrlFileNameTest, EncodesOnlyTheLastComponent) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"http://host/dir/file name.zip", u"http://host/dir/file+name%2Ezip"},
      {u"file.zip", u"/file%2Ezip"},
      {u"http://host/a%20b.zip", u"http://host/a%2520b%2Ezip"},
      {u"http://host/get?f=a/b.zip", u"http://host/get?f=a/b%2Ezip"},
      {u"http://host/d\\x y", u"http://host/d/x+y"},
      {u"http://host/\u4e2d.zip", u"http://host/%E4%B8%AD%2Ezip"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.in));
    EXPECT_EQ(EncodeUrlFileName(c.in), c.out);
  }
}

// Credentials are found by the last '@' before the host's end, so "user:p@ss@proxy" hides both
// parts. A local or server path has no "://" and passes through unchanged.
TEST(AddressForLogTest, DropsCredentialsAndTokensButKeepsWhereItWent) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://dl.example/r/main.zip", "https://dl.example/r/main.zip"},
      {"https://dl.example/r/main.zip?token=s3cr3t&x=1", "https://dl.example/r/main.zip?\u2026"},
      {"http://user:p@ss@proxy:8080", "http://\u2026@proxy:8080"},
      {"http://user:pw@proxy:8080/a?b#c", "http://\u2026@proxy:8080/a?\u2026"},
      {"https://host/a#frag", "https://host/a#\u2026"},
      {"https://host?q=1", "https://host?\u2026"},
      {"http://host/mail@box/x", "http://host/mail@box/x"},  // an '@' in the path is no user
      {"/srv/share/main.zip", "/srv/share/main.zip"},
      {"\\\\server\\share\\main.zip", "\\\\server\\share\\main.zip"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AddressForLog(c.in), c.out);
  }
}

// A backslash already before a quote is kept as it is and one more is inserted, so the pair
// becomes backslash, backslash, quote.
TEST(EscapeQuotesTest, PutsOneBackslashBeforeEachQuote) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"say \"hi\" now", u"say \\\"hi\\\" now"},
      {u"\\\"", u"\\\\\""},
      {u"no quotes \\ here", u"no quotes \\ here"},
      {u"\"\"", u"\\\"\\\""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.in));
    std::u16string text = c.in;
    EscapeQuotes(text);
    EXPECT_EQ(text, c.out);
  }
}

// The same table runs against the Linux converter and the Windows one, so both builds turn
// the same bytes into the same names.
TEST(Utf8Test, ConvertsLikeThePlatformConverter) {
  // In bytes E0 80 80, the second byte is out of range for that lead. Lead and second byte
  // therefore make one U+FFFD, and the third is a stray continuation byte that makes another,
  // giving two.
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"plain", u"plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4e2d\u6587"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb"},                 // byte that never starts a sequence
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong, invalid lead byte
      {"\xE0\x80\x80", u"\uFFFD\uFFFD"},          // overlong, seen in the second byte
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE4\xB8", u"\uFFFD"},                    // truncated at the end
      {"\xE4\xB8x", u"\uFFFDx"},                  // truncated before an ASCII byte
      {"\xF0\x90\x80x", u"\uFFFDx"},
      {"\xEDx", u"\uFFFDx"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD"},          // an encoded surrogate
      {"\xED\xA0x", u"\uFFFDx"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF4\x90x", u"\uFFFDx"},
      {"\x80\x80", u"\uFFFD\uFFFD"},              // stray continuation bytes
      {std::string("ab\0cd", 5), u"ab"},          // stops at the first NUL
      {"", u""},
  };
  for (const Case& c : cases) {
    // Traced through UrlEncode so that ill-formed bytes print as readable %XX text.
    SCOPED_TRACE(UrlEncode(c.utf8));
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

// A lone high surrogate before 'x' becomes the three-byte UTF-8 form of U+FFFD, and the 'x' is
// still converted.
TEST(Utf8Test, WideToUtf8StopsAtNulAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"\u4e2d.zip", "\xE4\xB8\xAD.zip"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(u"ab\0cd", 5), "ab"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
      {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
}

// Covers every BMP code point from 1 upward. It skips 0 because conversion stops at NUL, and the
// surrogate range because lone surrogates become U+FFFD and cannot round-trip.
TEST(Utf8Test, RoundTripsEveryBmpCharacterOutsideTheSurrogates) {
  std::u16string all;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF)
      all.push_back(static_cast<char16_t>(c));
  }
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

}  // namespace
}  // namespace halvex
