#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "common/win_util.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// The probe asks for a library by its bare name; one of that name lies beside it (and in the
// current folder, where the tests run). The system's default search takes it; after the
// set-up every program makes first, the search stays in the system folder.
TEST(LibrarySearchTest, APlantedLibraryBesideTheProgramIsNotLoaded) {
  struct Case {
    const char* name;
    std::vector<std::u16string> args;
    int exit_code;  // 1: the planted library was loaded, 0: it was not
  };
  const Case cases[] = {
      {"the default search", {}, 1},
      {"after the programs' set-up", {u"restrict"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Child child;
    ASSERT_TRUE(test::SpawnChild(test::HelperPath(u"library_probe"), c.args, child));
    EXPECT_EQ(test::WaitChild(child, 60000), c.exit_code);
  }
}

TEST(LibrarySearchTest, SystemLibrariesAreLoadedFromTheSystemFolder) {
  HMODULE psapi = LoadSystemLibrary(L"psapi.dll");
  ASSERT_NE(psapi, nullptr);
  wchar_t loaded[MAX_PATH], system[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(psapi, loaded, MAX_PATH), 0u);
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::wstring folder(loaded);
  folder = folder.substr(0, folder.rfind(L'\\'));
  EXPECT_EQ(CompareStringOrdinal(folder.c_str(), -1, system, -1, TRUE), CSTR_EQUAL)
      << std::string(folder.begin(), folder.end());
  EXPECT_EQ(LoadSystemLibrary(L"halvex_planted.dll"), nullptr);
}

}  // namespace
}  // namespace halvex
