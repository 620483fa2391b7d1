#include "release/update_descriptor.h"

#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/strings.h"

namespace halvex {
namespace {

TEST(ParseUpdateDescriptorTest, ReadsEveryMember) {
  UpdateDescriptor d;
  ASSERT_TRUE(ParseUpdateDescriptor(
      R"({"name":"Halvex","version":"2.1.0","description":"\u4fee\u590d \"bugs\"",)"
      R"("build":"20261212","file_url":"https://dl.example/r/main 2.zip","is_force":true,)"
      R"("size":123456,"id":-7,"sha256":"ab12","signature":"c2ln"})",
      d));
  EXPECT_EQ(d.name, u"Halvex");
  EXPECT_EQ(d.version, u"2.1.0");
  EXPECT_EQ(d.description, u"\u4fee\u590d \"bugs\"");
  EXPECT_EQ(d.build, u"20261212");
  EXPECT_EQ(d.file_url, u"https://dl.example/r/main 2.zip");
  EXPECT_TRUE(d.is_force);
  EXPECT_EQ(d.size, 123456);
  EXPECT_EQ(d.id, -7);
  EXPECT_EQ(d.sha256, u"ab12");
  EXPECT_EQ(d.signature, u"c2ln");
}

// Deltas come in the listed order; an entry that is not a whole delta is left out rather than
// read with gaps, so a signature over the deltas can only cover what the updater may use.
TEST(ParseUpdateDescriptorTest, ReadsTheDeltasThatAreWhole) {
  UpdateDescriptor d;
  ASSERT_TRUE(ParseUpdateDescriptor(
      R"({"deltas":[{"base":"b1","file_url":"https://dl.example/r/main-delta-1.zip","size":10,)"
      R"("sha256":"s1"},7,{"base":"b2","file_url":"u2","sha256":"s2"},)"
      R"({"base":"b3","file_url":"u3","size":"4","sha256":"s3"},)"
      R"({"base":3,"file_url":"u4","size":4,"sha256":"s4"},)"
      R"({"base":"b5","file_url":"u5","size":4294967295,"sha256":"s5","more":1}],)"
      R"("deltas_signature":"ZGVs"})",
      d));
  ASSERT_EQ(d.deltas.size(), 2u);
  EXPECT_EQ(d.deltas[0].base, u"b1");
  EXPECT_EQ(d.deltas[0].file_url, u"https://dl.example/r/main-delta-1.zip");
  EXPECT_EQ(d.deltas[0].size, 10);
  EXPECT_EQ(d.deltas[0].sha256, u"s1");
  EXPECT_EQ(d.deltas[1].base, u"b5");
  EXPECT_EQ(static_cast<uint32_t>(d.deltas[1].size), 4294967295u);
  EXPECT_EQ(d.deltas_signature, u"ZGVs");

  UpdateDescriptor none;
  ASSERT_TRUE(ParseUpdateDescriptor(R"({"deltas":{"base":"b1"}})", none));
  EXPECT_TRUE(none.deltas.empty());
}

TEST(ParseUpdateDescriptorTest, RawUtf8TextArrivesAsUtf16) {
  UpdateDescriptor d;
  ASSERT_TRUE(
      ParseUpdateDescriptor("{\"description\":\"\xE6\x9B\xB4\xE6\x96\xB0 \xF0\x9F\x98\x80\"}", d));
  EXPECT_EQ(d.description, u"\u66f4\u65b0 \U0001F600");
}

TEST(ParseUpdateDescriptorTest, WrongTypesCountAsMissing) {
  struct Case {
    const char* json;
    bool is_force;
    int32_t size;
    int32_t id;
    std::u16string name;
  } cases[] = {
      {R"({"is_force":1})", false, 0, 0, u""},
      {R"({"is_force":"true"})", false, 0, 0, u""},
      {R"({"is_force":null})", false, 0, 0, u""},
      {R"({"is_force":false})", false, 0, 0, u""},
      {R"({"is_force":true})", true, 0, 0, u""},
      {R"({"size":"100","id":"5"})", false, 0, 0, u""},
      {R"({"size":1.5,"id":2.0})", false, 0, 0, u""},
      {R"({"size":1e3})", false, 0, 0, u""},
      {R"({"size":4294967295,"id":2147483648})", false, -1, INT32_MIN, u""},
      {R"({"size":4294967396})", false, 100, 0, u""},  // low 32 bits of 2^32 + 100
      {R"({"size":-1})", false, -1, 0, u""},
      {R"({"id":18446744073709551615})", false, 0, -1, u""},
      {R"({"size":123456789012345678901234567890})", false, 0, 0, u""},
      {R"({"name":5,"size":[1],"id":{}})", false, 0, 0, u""},
      {R"({"name":"first","name":"second"})", false, 0, 0, u"first"},
      {R"({"name":"a\u0000b"})", false, 0, 0, u"a"},
      {R"({"Name":"case matters"})", false, 0, 0, u""},
      {R"([1,2,3])", false, 0, 0, u""},
      {R"("just a string")", false, 0, 0, u""},
      {"null", false, 0, 0, u""},
      {"  \t\r\n{}\r\n \t", false, 0, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    UpdateDescriptor d;
    d.name = u"stale";
    ASSERT_TRUE(ParseUpdateDescriptor(c.json, d));
    EXPECT_EQ(d.is_force, c.is_force);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.file_url, u"");
  }
}

TEST(ParseUpdateDescriptorTest, RejectsTextThatIsNotOneJsonValue) {
  const std::string cases[] = {
      "",
      "   \r\n\t",
      "{",
      R"({"name":"x")",
      R"({"name":"x"} trailing)",
      R"({"name":"x"}{})",
      R"({"a":1,})",
      R"({"a":1 /* comment */})",
      R"({'a':1})",
      "rollback",
      "Rollback",
      "rollback ",
      R"({"a":"\ud800"})"
      "x",
      "{\"a\":\"\xFF\"}",              // not UTF-8
      std::string("{}\0garbage", 10),  // a NUL is never JSON
      std::string("{\"a\":\"x\0y\"}", 11),
      "{\"a\":\"line\nbreak\"}",  // raw control character
      "\xEF\xBB\xBF",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(UrlEncode(json));
    UpdateDescriptor d;
    d.name = u"kept";
    d.size = 9;
    EXPECT_FALSE(ParseUpdateDescriptor(json, d));
    EXPECT_EQ(d.name, u"kept");
    EXPECT_EQ(d.size, 9);
  }
}

// Only a whole UTF-8 byte-order mark is skipped, and escapes must name Unicode text: a lone
// surrogate, high or low, is refused the same way in every build type (a low one used to trip
// an assertion inside RapidJSON, which aborts any build without NDEBUG).
TEST(ParseUpdateDescriptorTest, ByteOrderMarksAndSurrogateEscapes) {
  struct Case {
    std::string json;
    bool ok;
    std::u16string name;
  } cases[] = {
      {"\xEF\xBB\xBF{\"name\":\"x\"}", true, u"x"},
      {"\xEF\xBB{}", false, u""},
      {"\xEF{}", false, u""},
      {"\xBB\xBF{}", false, u""},
      {"\xBF{}", false, u""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false, u""},
      {" \xEF\xBB\xBF{}", false, u""},
      {R"({"name":"\ud83d\ude00"})", true, u"\U0001F600"},
      {R"({"name":"\uDBFF\uDFFF"})", true, u"\U0010FFFF"},
      {R"({"name":"\udddd"})", false, u""},
      {R"({"a":"\udddd"})", false, u""},
      {R"({"name":"\udc00x"})", false, u""},
      {R"({"name":"a\uDFFF"})", false, u""},
      {R"({"\udc00":1})", false, u""},
      {R"({"name":"\ude00\ud83d"})", false, u""},
      {R"({"name":"\ud800"})", false, u""},
      {R"({"name":"\ud800\u0041"})", false, u""},
      {R"({"name":"\ud800\ud800"})", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UrlEncode(c.json));
    UpdateDescriptor d;
    d.name = u"kept";
    EXPECT_EQ(ParseUpdateDescriptor(c.json, d), c.ok);
    EXPECT_EQ(d.name, c.ok ? c.name : u"kept");
  }
}

TEST(ParseUpdateDescriptorTest, DeepNestingNeitherCrashesNorOverflowsTheStack) {
  const size_t kDepth = 100000;
  std::string balanced = std::string(kDepth, '[') + std::string(kDepth, ']');
  UpdateDescriptor d;
  EXPECT_TRUE(ParseUpdateDescriptor(balanced, d));  // valid JSON, just not an object
  std::string objects;
  for (size_t i = 0; i < kDepth; ++i)
    objects += "{\"a\":";
  EXPECT_FALSE(ParseUpdateDescriptor(objects, d));  // truncated
  objects += "1" + std::string(kDepth, '}');
  EXPECT_TRUE(ParseUpdateDescriptor(objects, d));
  EXPECT_FALSE(ParseUpdateDescriptor(std::string(kDepth, '['), d));
}

// The log's view of a descriptor: what the update acts on, and nothing that should stay out of
// a file anyone with the user's rights may read (credentials and tokens in the address) or
// that only swells it (the whole description, the signature).
TEST(DescribeForLogTest, ShowsWhatTheUpdateActsOnAndNoSecrets) {
  UpdateDescriptor d;
  ASSERT_TRUE(ParseUpdateDescriptor(
      R"({"name":"Halvex","version":"2.1.0","build":"20261212","id":7,"size":-1,)"
      R"("sha256":"AB12","is_force":true,"signature":"c2lnbmF0dXJl",)"
      R"("file_url":"https://user:secret@dl.example/r/main.zip?token=t0k3n#frag",)"
      R"("description":"0123456789012345678901234567890123456789 and far more text"})",
      d));
  const std::string line = DescribeForLog(d);
  EXPECT_EQ(line,
            "name: Halvex, version: 2.1.0, build: 20261212, id: 7, size: 4294967295, "
            "sha256: AB12, is_force: true, file_url: " +
                AddressForLog("https://user:secret@dl.example/r/main.zip?token=t0k3n#frag") +
                ", description: 0123456789012345678901234567890123456789\xE2\x80\xA6");
  for (const char* secret : {"secret", "t0k3n", "c2lnbmF0dXJl", "far more"})
    EXPECT_EQ(line.find(secret), std::string::npos) << secret;

  // A cut never splits a character of two UTF-16 units; a short description stays whole.
  d.description = std::u16string(39, u'x') + u"\U0001F600" + u"tail";
  EXPECT_NE(DescribeForLog(d).find("description: " + std::string(39, 'x') + "\xE2\x80\xA6"),
            std::string::npos);
  d.description = u"修复";
  const std::string whole = DescribeForLog(d);
  const std::string end = "description: 修复";
  ASSERT_GE(whole.size(), end.size());
  EXPECT_EQ(whole.substr(whole.size() - end.size()), end);
}

TEST(ParseUpdateArgumentsTest, FindsTheModeAndThePaths) {
  const std::u16string kFolder = u"C:\\Apps\\Client";
  const std::u16string kTemp = u"C:\\Users\\u\\AppData\\Local\\Temp\\";
  struct Case {
    std::vector<std::u16string> args;
    std::u16string temp;
    bool ok;
    int32_t rollback;
    std::u16string file_url;
    std::u16string package;
  } cases[] = {
      {{u"up.exe", u"rollback"}, kTemp, true, 1, u"", u""},
      {{u"up.exe", u"{\"file_url\":\"http://h/p.zip\"}"},
       kTemp,
       true,
       0,
       u"http://h/p.zip",
       kTemp + u"main.zip"},
      {{u"up.exe", u"rollback", u"{\"file_url\":\"u\"}"},
       kTemp,
       true,
       0,
       u"u",
       kTemp + u"main.zip"},
      {{u"up.exe", u"{\"file_url\":\"u\"}", u"rollback"}, kTemp, true, 1, u"", u""},
      {{u"up.exe", u"{}"},
       u"C://T//",
       true,
       0,
       u"",
       std::u16string(u"C:") + kPathSeparator + u"T" + kPathSeparator + u"main.zip"},
      // No usable temporary folder: the package goes beside the updater.
      {{u"up.exe", u"{}"}, u"", true, 0, u"", kFolder + kPathSeparator + u"main.zip"},
      {{u"up.exe", u"Rollback"}, kTemp, false, 0, u"", u""},
      {{u"up.exe", u"rollback "}, kTemp, false, 0, u"", u""},
      {{u"up.exe"}, kTemp, false, 0, u"", u""},  // the program path is no descriptor
      {{}, kTemp, false, 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : WideToUtf8(c.args.back()));
    UpdateRequest request;
    ASSERT_EQ(ParseUpdateArguments(c.args, kFolder, c.temp, request), c.ok);
    if (!c.ok) {
      EXPECT_EQ(request.package_path, u"");
      EXPECT_EQ(request.backup_path, u"");
      continue;
    }
    EXPECT_EQ(request.rollback_mode, c.rollback);
    EXPECT_EQ(request.descriptor.file_url, c.file_url);
    EXPECT_EQ(request.package_path, c.package);
    EXPECT_EQ(request.backup_path, u"C:/Apps/Client/main.zip.bak");
  }
}

}  // namespace
}  // namespace halvex
