#include "halvex-pack/secret_key_file.h"

#include <windows.h>

#include <vector>

#include "common/win_util.h"

namespace halvex {

namespace {

// The calling process's user, as its token names it; empty when it cannot be read.
std::vector<BYTE> CurrentUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return {};
  ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size))
    return {};
  return user;
}

}  // namespace

File CreateOwnerOnlyFile(const std::u16string& path) {
  NativePath native;
  if (!ToNativePath(path, native))
    return File();
  std::vector<BYTE> user = CurrentUser();
  if (user.empty())
    return File();
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // One entry, for the user alone, and protected: nothing the folder grants others is
  // inherited onto the key.
  std::vector<BYTE> acl_bytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  ACL* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return File();
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
  HANDLE handle = CreateFileW(AsWide(native), GENERIC_READ | GENERIC_WRITE, 0, &attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace halvex
