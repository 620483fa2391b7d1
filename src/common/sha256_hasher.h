#pragma once

// The platform's SHA-256 behind common/sha256.h: libcrypto on Linux, CNG on Windows. One
// object hashes one stream on one thread.

#include <cstddef>
#include <memory>
#include <string>

namespace halvex {

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // False once the provider has failed; later calls then do nothing.
  bool Update(const void* data, size_t size);
  // The 32-byte digest, or empty when the provider failed at any point.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace halvex
