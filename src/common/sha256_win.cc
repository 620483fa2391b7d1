#include "common/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "common/win_util.h"

namespace halvex {

namespace {

// Owners of the CNG handles: the provider outlives the hash made from it, so the hash is
// declared after the provider and goes first.
class ScopedAlgorithm {
 public:
  ScopedAlgorithm() = default;
  ~ScopedAlgorithm() {
    if (handle_)
      BCryptCloseAlgorithmProvider(handle_, 0);
  }
  ScopedAlgorithm(const ScopedAlgorithm&) = delete;
  ScopedAlgorithm& operator=(const ScopedAlgorithm&) = delete;
  BCRYPT_ALG_HANDLE* Receive() { return &handle_; }
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class ScopedHash {
 public:
  ScopedHash() = default;
  ~ScopedHash() {
    if (handle_)
      BCryptDestroyHash(handle_);
  }
  ScopedHash(const ScopedHash&) = delete;
  ScopedHash& operator=(const ScopedHash&) = delete;
  BCRYPT_HASH_HANDLE* Receive() { return &handle_; }
  BCRYPT_HASH_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

std::string ToHex(const unsigned char* bytes, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0x0F]);
  }
  return hex;
}

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

std::string Sha256FileHex(const std::u16string& path) {
  // A path holding a NUL would be cut short by the wide API and name another file.
  if (path.empty() || path.find(u'\0') != std::u16string::npos)
    return std::string();
  ScopedHandle file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid())
    return std::string();

  ScopedAlgorithm algorithm;
  if (!Succeeded(BCryptOpenAlgorithmProvider(algorithm.Receive(), BCRYPT_SHA256_ALGORITHM,
                                             nullptr, 0)))
    return std::string();
  // Vista wants the caller to supply the hash object's memory; later systems accept it too.
  DWORD object_length = 0;
  DWORD digest_length = 0;
  ULONG written = 0;
  if (!Succeeded(BCryptGetProperty(algorithm.Get(), BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&object_length),
                                   sizeof(object_length), &written, 0)) ||
      !Succeeded(BCryptGetProperty(algorithm.Get(), BCRYPT_HASH_LENGTH,
                                   reinterpret_cast<PUCHAR>(&digest_length),
                                   sizeof(digest_length), &written, 0)))
    return std::string();
  std::vector<UCHAR> object(object_length);
  ScopedHash hash;
  if (!Succeeded(BCryptCreateHash(algorithm.Get(), hash.Receive(), object.data(), object_length,
                                  nullptr, 0, 0)))
    return std::string();

  std::vector<UCHAR> buffer(65536);
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      return std::string();  // a failing disk: no digest of half a file
    if (n == 0)
      break;
    if (!Succeeded(BCryptHashData(hash.Get(), buffer.data(), n, 0)))
      return std::string();
  }
  std::vector<UCHAR> digest(digest_length);
  if (!Succeeded(BCryptFinishHash(hash.Get(), digest.data(), digest_length, 0)))
    return std::string();
  return ToHex(digest.data(), digest.size());
}

}  // namespace halvex
