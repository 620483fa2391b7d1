#include "halvex-pack/secret_key_file.h"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include "common/win_util.h"
#include "support/test_support.h"

namespace halvex {
namespace {

// The key's access list is protected (nothing inherited from the folder) and names one user,
// the one who made it.
TEST(SecretKeyFileWinTest, OnlyItsOwnerHasAccess) {
  test::ScopedTempDir dir;
  ReleaseSecretKey secret;
  secret.fill(3);
  std::string error;
  std::u16string key = dir.Child(u"release.key");
  ASSERT_TRUE(WriteSecretKeyFile(key, secret, false, error)) << error;

  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(AsWide(key), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ScopedHandle owned(token);
  BYTE user[256];
  DWORD size = sizeof(user);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
  EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &allowed->SidStart));
  LocalFree(descriptor);
}

}  // namespace
}  // namespace halvex
