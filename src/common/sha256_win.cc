#include "common/sha256_hasher.h"

#include <windows.h>

#include <bcrypt.h>

#include <memory>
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

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

struct Sha256Hasher::State {
  // The provider outlives the hash made from it: the hash is declared after it and goes first.
  ScopedAlgorithm algorithm;
  std::vector<UCHAR> object;
  ScopedHash hash;
  DWORD digest_length = 0;
  bool ok = false;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (!Succeeded(
          BCryptOpenAlgorithmProvider(s.algorithm.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return;
  // Vista wants the caller to supply the hash object's memory; later systems accept it too.
  DWORD object_length = 0;
  ULONG written = 0;
  if (!Succeeded(BCryptGetProperty(s.algorithm.Get(), BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&object_length), sizeof(object_length),
                                   &written, 0)) ||
      !Succeeded(BCryptGetProperty(s.algorithm.Get(), BCRYPT_HASH_LENGTH,
                                   reinterpret_cast<PUCHAR>(&s.digest_length),
                                   sizeof(s.digest_length), &written, 0)))
    return;
  s.object.resize(object_length);
  s.ok = Succeeded(BCryptCreateHash(s.algorithm.Get(), s.hash.Receive(), s.object.data(),
                                    object_length, nullptr, 0, 0));
}

Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Hasher::Update(const void* data, size_t size) {
  if (state_->ok) {
    state_->ok =
        Succeeded(BCryptHashData(state_->hash.Get(), static_cast<PUCHAR>(const_cast<void*>(data)),
                                 static_cast<ULONG>(size), 0));
  }
  return state_->ok;
}

std::string Sha256Hasher::Finish() {
  if (!state_->ok)
    return std::string();
  state_->ok = false;
  std::string digest(state_->digest_length, '\0');
  if (!Succeeded(BCryptFinishHash(state_->hash.Get(), reinterpret_cast<PUCHAR>(&digest[0]),
                                  state_->digest_length, 0)))
    return std::string();
  return digest;
}

}  // namespace halvex
