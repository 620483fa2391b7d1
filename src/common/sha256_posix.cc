/*
 * Implements Sha256Hasher with the EVP digest API. The constructor allocates a context and starts
 * SHA-256, Update feeds bytes while ok stays true, and Finish produces the digest once. The ok
 * flag carries any failure forward, so later calls do nothing.
 */
#include <openssl/evp.h>

#include <memory>

#include "common/sha256_hasher.h"

namespace halvex {

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256Hasher::State {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context;
  bool ok = false;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  state_->context.reset(EVP_MD_CTX_new());
  state_->ok =
      state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Hasher::Update(const void* data, size_t size) {
  if (state_->ok)
    state_->ok = EVP_DigestUpdate(state_->context.get(), data, size) == 1;
  return state_->ok;
}

std::string Sha256Hasher::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1)
    return std::string();
  // Cleared so a second Finish returns empty instead of finalizing the context again.
  state_->ok = false;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace halvex
