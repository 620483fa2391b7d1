#pragma once

// Who may publish a release: Ed25519 signatures over the update descriptor.
//
// The publisher signs the canonical form of a descriptor (CanonicalReleaseText) with a secret
// key that never leaves their machine, and the descriptor carries the signature as its member
// "signature". An updater built with the publisher's public keys installs nothing whose
// signature does not verify under one of them, and nothing older than the release it last
// installed. The canonical form is built from the values the updater parsed and acts on, never
// from the JSON text, so the text's formatting, member order, escapes and unknown members do
// not matter, and every member that does matter is covered.
//
// Threads: every function is re-entrant.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "release/update_descriptor.h"

namespace halvex {

using ReleasePublicKey = std::array<uint8_t, 32>;
// The Ed25519 seed from which the signing key pair is derived.
using ReleaseSecretKey = std::array<uint8_t, 32>;

// The fixed first line of the canonical form: a signature over it means nothing to any other
// program, and a later form of our own gets a new line.
inline constexpr char kReleaseSignatureContext[] = "halvex-release-v1\n";

// The bytes that are signed: kReleaseSignatureContext, then one line per member in this order,
//   file_url=  size=  sha256=  is_force=  id=  name=  version=  description=  build=
// each name followed by its parsed value and "\n". Text members are written as the decimal
// length of their UTF-8 bytes, ':', then those bytes (a length prefix: no value can end early
// or run into the next line, whatever it holds); size as the unsigned decimal of its 32 bits,
// id as the signed decimal of its 32 bits, is_force as 0 or 1. False when a text member is
// not Unicode text (a lone surrogate or a NUL unit inside), which the descriptor parser never
// produces: such a descriptor can be neither signed nor verified.
bool CanonicalReleaseText(const UpdateDescriptor& descriptor, std::string& text);

// The fixed first line of the deltas' canonical form.
inline constexpr char kReleaseDeltasSignatureContext[] = "halvex-release-deltas-v1\n";

// The bytes "deltas_signature" signs: kReleaseDeltasSignatureContext, then CanonicalReleaseText
// without its first line (so the deltas are bound to the very release they lead to), then
// "deltas=" and their count, then per delta in the descriptor's order the lines
//   base=  file_url=  size=  sha256=
// written like the release's members (texts length-prefixed, size unsigned decimal). The
// member "signature" keeps covering CanonicalReleaseText alone: updaters that know nothing of
// deltas keep verifying descriptors that carry some. False when a text cannot be written.
bool CanonicalDeltasText(const UpdateDescriptor& descriptor, std::string& text);

// Standard base64 with padding, as keys and signatures are written.
std::string ToBase64(const uint8_t* bytes, size_t size);
// Strict base64: exactly |size| bytes, padding as written by ToBase64, nothing else around it.
bool FromBase64(const std::string& text, uint8_t* bytes, size_t size);

// The public keys of a ';'-separated list of base64 keys (blanks around each are ignored, and
// so are empty entries). False when an entry is not one key; |keys| then holds none.
bool ParseReleaseKeys(const std::string& list, std::vector<ReleasePublicKey>& keys);

// The signing key pair: a new random seed, and the public key of a seed. False when the
// system's random source or the crypto library cannot be used.
bool GenerateReleaseSecretKey(ReleaseSecretKey& secret);
ReleasePublicKey PublicKeyOf(const ReleaseSecretKey& secret);

// Sets |descriptor|'s signature to the base64 Ed25519 signature of its canonical form and, when
// it lists deltas, its deltas_signature to that of CanonicalDeltasText (emptied when there are
// none). False when the descriptor cannot be signed: it names no package hash, or a canonical
// text cannot be written.
bool SignRelease(UpdateDescriptor& descriptor, const ReleaseSecretKey& secret);

enum class ReleaseVerdict {
  kAccepted,
  kSignatureMissing,    // no "signature" member (or an empty one)
  kSignatureMalformed,  // not base64 of 64 bytes
  kNoPackageHash,       // no SHA-256 of the package: nothing binds the package itself
  kNotCanonical,        // a text member CanonicalReleaseText cannot write
  kNotByConfiguredKey,  // no configured key verifies it
  kOlderThanInstalled,  // a validly signed release below the recorded one
};

// Checks |descriptor| against |keys| (at least one key: without keys there is nothing to check
// and the caller does not ask) and, when |installed_id| is known, refuses a release whose id is
// lower. Equal and higher ids pass: the same release may be installed again.
ReleaseVerdict CheckRelease(const UpdateDescriptor& descriptor,
                            const std::vector<ReleasePublicKey>& keys,
                            std::optional<int32_t> installed_id);

// Whether |descriptor|'s deltas_signature verifies under one of |keys|: only then may an updater
// with release keys use its deltas (otherwise it takes the full package). False without a
// deltas_signature, with a malformed one, or when the canonical text cannot be written.
bool CheckReleaseDeltas(const UpdateDescriptor& descriptor,
                        const std::vector<ReleasePublicKey>& keys);

// A short English reason for the console line of a refused release.
std::string DescribeVerdict(ReleaseVerdict verdict,
                            const UpdateDescriptor& descriptor,
                            std::optional<int32_t> installed_id);

}  // namespace halvex
