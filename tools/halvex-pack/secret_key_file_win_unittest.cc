#include "halvex-pack/secret_key_file.h"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include "common/win_util.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// Nobody but the user who made the key is granted access to it: not Everyone, not the Users,
// not anybody the folder grants access to. (The system account may be listed: Wine, which
// keeps the list as the file's Unix mode, always names it beside the owner.)
TEST(SecretKeyFileWinTest, OnlyItsOwnerHasAccess) {
  test::ScopedTempDir dir;
  ReleaseSecretKey secret;
  secret.fill(3);
  std::string error;
  std::u16string key = dir.Child(u"release.key");
  ASSERT_TRUE(WriteSecretKeyFile(key, secret, false, error)) << error;

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ScopedHandle owned(token);
  BYTE user[256];
  DWORD size = sizeof(user);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;

  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(AsWide(key), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(acl, nullptr);  // a null list would grant everybody everything
  bool owner_granted = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    SCOPED_TRACE(i);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    bool is_owner = EqualSid(sid, user_sid) != FALSE;
    owner_granted = owner_granted || is_owner;
    EXPECT_TRUE(is_owner || IsWellKnownSid(sid, WinLocalSystemSid));
  }
  EXPECT_TRUE(owner_granted);
  LocalFree(descriptor);
}

}  // namespace
}  // namespace halvex
