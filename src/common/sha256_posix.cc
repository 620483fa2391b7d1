#include "common/sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

#include "common/posix_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using ScopedDigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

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

}  // namespace

std::string Sha256FileHex(const std::u16string& path) {
  // A path holding a NUL would be cut short on its way to UTF-8 and name another file.
  if (path.empty() || path.find(u'\0') != std::u16string::npos)
    return std::string();
  std::u16string native = path;
  ReplaceAll(native, u"\\", u"/");
  ScopedFd fd(open(WideToUtf8(native).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid())
    return std::string();

  ScopedDigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::string();
  unsigned char buffer[65536];
  while (true) {
    ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::string();  // a folder (EISDIR) or a failing disk: no digest of half a file
    }
    if (EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(n)) != 1)
      return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &digest_length) != 1)
    return std::string();
  return ToHex(digest, digest_length);
}

}  // namespace halvex
