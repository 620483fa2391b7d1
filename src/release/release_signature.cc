/*
 * Turns an update descriptor's parsed values into fixed, length-prefixed texts and signs or
 * verifies them with libsodium's Ed25519. SignRelease and the two checks follow the same path.
 * Each builds CanonicalReleaseText, or for deltas CanonicalDeltasText, which reuses the release
 * text after its first line. Each calls InitSodium before any crypto. Then it either signs with a
 * key pair derived from the 32-byte seed, or tries each configured public key in turn. Keys and
 * signatures travel as strict padded base64, so one value has one spelling.
 */
#include "release/release_signature.h"

#include <sodium.h>

#include "common/strings.h"

namespace halvex {

namespace {

// A detached Ed25519 signature is 64 bytes: 22 groups of four, so 88 characters in padded base64.
constexpr size_t kSignatureBytes = crypto_sign_ed25519_BYTES;
// The aliases must match the library's sizes exactly, because their data() is handed straight to
// it.
static_assert(sizeof(ReleasePublicKey) == crypto_sign_ed25519_PUBLICKEYBYTES, "key size");
static_assert(sizeof(ReleaseSecretKey) == crypto_sign_ed25519_SEEDBYTES, "seed size");
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

// The library picks its implementations and opens the random source once; later calls are
// cheap and it may be called from any thread.
bool InitSodium() {
  // sodium_init returns 0 on first success and 1 when it has already run; only a negative value is
  // a failure.
  return sodium_init() >= 0;
}

// Writes one line of the form name=<byte count>:<UTF-8>\n, so u"Halvex" gives "name=6:Halvex\n".
// Because the count comes before the bytes, a value holding '\n' or ':' cannot pass for another
// member. When the text does not survive the round trip, it returns false before appending
// anything.
bool AddText(std::string& out, const char* name, const std::u16string& value) {
  std::string utf8 = WideToUtf8(value);
  // Only text that survives the trip to UTF-8 and back has one canonical form: a lone
  // surrogate would become U+FFFD, and a NUL unit would end the text early.
  if (Utf8ToWide(utf8) != value)
    return false;
  out += name;
  out += '=';
  out += std::to_string(utf8.size());
  out += ':';
  out += utf8;
  out += '\n';
  return true;
}

// No length prefix is needed: callers pass only decimal digits with an optional leading '-', which
// never holds a newline.
void AddNumber(std::string& out, const char* name, const std::string& decimal) {
  out += name;
  out += '=';
  out += decimal;
  out += '\n';
}

// Either case is accepted, but the digest enters the canonical text exactly as written, so
// changing its case after signing breaks the signature.
bool IsHexDigest(const std::u16string& text) {
  if (text.size() != 64)
    return false;
  for (char16_t c : text) {
    bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex)
      return false;
  }
  return true;
}

// Strips blanks, tabs and line ends at both ends; an all-blank entry becomes empty.
std::string Trim(const std::string& text) {
  const char* kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos)
    return std::string();
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool CanonicalReleaseText(const UpdateDescriptor& d, std::string& text) {
  // Builds into a local string and moves it into |text| only at the end, so |text| stays untouched
  // when any member fails.
  std::string out = kReleaseSignatureContext;
  if (!AddText(out, "file_url", d.file_url))
    return false;
  // The cast to 32 bits means a size of -1 is written as 4294967295, never with a sign.
  AddNumber(out, "size", std::to_string(static_cast<uint32_t>(d.size)));
  if (!AddText(out, "sha256", d.sha256))
    return false;
  AddNumber(out, "is_force", d.is_force ? "1" : "0");
  AddNumber(out, "id", std::to_string(d.id));
  if (!AddText(out, "name", d.name) || !AddText(out, "version", d.version) ||
      !AddText(out, "description", d.description) || !AddText(out, "build", d.build))
    return false;
  text = std::move(out);
  return true;
}

bool CanonicalDeltasText(const UpdateDescriptor& d, std::string& text) {
  std::string release;
  if (!CanonicalReleaseText(d, release))
    return false;
  std::string out = kReleaseDeltasSignatureContext;
  // Appends the release text from just after its context line; sizeof counts the terminating NUL,
  // hence the -1. The deltas text therefore holds every release member and cannot verify for
  // another release.
  out.append(release, sizeof(kReleaseSignatureContext) - 1, std::string::npos);
  // The count before the entries fixes where the list ends, so dropping or adding a delta changes
  // the text.
  AddNumber(out, "deltas", std::to_string(d.deltas.size()));
  for (const DeltaPackage& delta : d.deltas) {
    if (!AddText(out, "base", delta.base) || !AddText(out, "file_url", delta.file_url))
      return false;
    AddNumber(out, "size", std::to_string(static_cast<uint32_t>(delta.size)));
    if (!AddText(out, "sha256", delta.sha256))
      return false;
  }
  text = std::move(out);
  return true;
}

std::string ToBase64(const uint8_t* bytes, size_t size) {
  // ENCODED_LEN includes room for the NUL that the encoder writes; the resize below drops it. 32
  // bytes give 44 characters.
  std::string text(sodium_base64_ENCODED_LEN(size, kBase64Variant), '\0');
  sodium_bin2base64(&text[0], text.size(), bytes, size, kBase64Variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

bool FromBase64(const std::string& text, uint8_t* bytes, size_t size) {
  // One spelling per value: the exact length of the padded form, and (checked by the decoder)
  // no stray bits in the last character.
  if (text.size() + 1 != sodium_base64_ENCODED_LEN(size, kBase64Variant))
    return false;
  size_t decoded = 0;
  const char* end = nullptr;
  // Nothing is ignored (nullptr), the output holds only |size| bytes, and decoding must consume
  // the whole text and fill exactly |size| bytes.
  if (sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &decoded, &end,
                        kBase64Variant) != 0)
    return false;
  return decoded == size && end == text.data() + text.size();
}

bool ParseReleaseKeys(const std::string& list, std::vector<ReleasePublicKey>& keys) {
  // The list is cleared first and again on any bad entry, so on false |keys| is always empty.
  keys.clear();
  size_t start = 0;
  // '<=' gives the part after the last ';' one pass, even when that part is empty; then start
  // passes the size and the loop ends. An empty list makes one empty pass and returns true with no
  // keys.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos)
      end = list.size();
    std::string entry = Trim(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty())
      continue;
    ReleasePublicKey key;
    if (!FromBase64(entry, key.data(), key.size())) {
      keys.clear();
      return false;
    }
    keys.push_back(key);
  }
  return true;
}

bool GenerateReleaseSecretKey(ReleaseSecretKey& secret) {
  if (!InitSodium())
    return false;
  // The random seed alone is the secret; PublicKeyOf and SignRelease derive the full key pair from
  // it each time.
  randombytes_buf(secret.data(), secret.size());
  return true;
}

ReleasePublicKey PublicKeyOf(const ReleaseSecretKey& secret) {
  InitSodium();
  ReleasePublicKey public_key;
  // The 64-byte expanded secret is only a by-product of the derivation; it is zeroed before
  // returning, and only the public half leaves.
  unsigned char pair[crypto_sign_ed25519_SECRETKEYBYTES];
  crypto_sign_ed25519_seed_keypair(public_key.data(), pair, secret.data());
  sodium_memzero(pair, sizeof(pair));
  return public_key;
}

bool SignRelease(UpdateDescriptor& descriptor, const ReleaseSecretKey& secret) {
  std::string text, deltas_text;
  // These refusals come before any key material is derived. A descriptor without a hex digest, or
  // whose release or deltas text cannot be written, gets no signature.
  if (!IsHexDigest(descriptor.sha256) || !CanonicalReleaseText(descriptor, text) ||
      (!descriptor.deltas.empty() && !CanonicalDeltasText(descriptor, deltas_text)) ||
      !InitSodium())
    return false;
  ReleasePublicKey public_key;
  unsigned char pair[crypto_sign_ed25519_SECRETKEYBYTES];
  crypto_sign_ed25519_seed_keypair(public_key.data(), pair, secret.data());
  auto sign = [&](const std::string& message, std::u16string& signature) {
    uint8_t bytes[kSignatureBytes];
    if (crypto_sign_ed25519_detached(bytes, nullptr,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), pair) != 0)
      return false;
    signature = Utf8ToWide(ToBase64(bytes, sizeof(bytes)));
    return true;
  };
  std::u16string signature, deltas_signature;
  // A deltas signature is made only when deltas exist; with none it stays empty and is assigned
  // below, which clears any earlier one.
  bool ok =
      sign(text, signature) && (descriptor.deltas.empty() || sign(deltas_text, deltas_signature));
  // The expanded key is wiped whether or not signing succeeded, before the early return.
  sodium_memzero(pair, sizeof(pair));
  if (!ok)
    return false;
  // Both members are set only after both signatures succeeded, so a failed call leaves the
  // descriptor as it was.
  descriptor.signature = signature;
  descriptor.deltas_signature = deltas_signature;
  return true;
}

ReleaseVerdict CheckRelease(const UpdateDescriptor& descriptor,
                            const std::vector<ReleasePublicKey>& keys,
                            std::optional<int32_t> installed_id) {
  if (descriptor.signature.empty())
    return ReleaseVerdict::kSignatureMissing;
  uint8_t signature[kSignatureBytes];
  // The round-trip check refuses UTF-16 that WideToUtf8 cannot carry unchanged, so only one stored
  // text can match a decoded signature.
  if (!FromBase64(WideToUtf8(descriptor.signature), signature, sizeof(signature)) ||
      Utf8ToWide(WideToUtf8(descriptor.signature)) != descriptor.signature)
    return ReleaseVerdict::kSignatureMalformed;
  // Without the package's hash a signature would vouch for an address, not for what it serves.
  if (!IsHexDigest(descriptor.sha256))
    return ReleaseVerdict::kNoPackageHash;
  std::string text;
  if (!CanonicalReleaseText(descriptor, text))
    return ReleaseVerdict::kNotCanonical;
  // Without the library nothing can be verified, and nothing unverified is installed.
  if (!InitSodium())
    return ReleaseVerdict::kNotByConfiguredKey;
  // Keys are tried in list order and the first that verifies ends the search; the order never
  // changes the verdict.
  bool verified = false;
  for (const ReleasePublicKey& key : keys) {
    if (crypto_sign_ed25519_verify_detached(signature,
                                            reinterpret_cast<const unsigned char*>(text.data()),
                                            text.size(), key.data()) == 0) {
      verified = true;
      break;
    }
  }
  if (!verified)
    return ReleaseVerdict::kNotByConfiguredKey;
  // The age check runs only after a valid signature, so an unsigned older release is reported as
  // unsigned, and an equal id passes.
  if (installed_id.has_value() && descriptor.id < *installed_id)
    return ReleaseVerdict::kOlderThanInstalled;
  return ReleaseVerdict::kAccepted;
}

bool CheckReleaseDeltas(const UpdateDescriptor& descriptor,
                        const std::vector<ReleasePublicKey>& keys) {
  uint8_t signature[kSignatureBytes];
  std::string text;
  // The checks run in order: present, round-trips through UTF-8, strict base64 of 64 bytes,
  // canonical text writable, library ready. With an empty key list the loop below never runs, so
  // the result is false.
  if (descriptor.deltas_signature.empty() ||
      Utf8ToWide(WideToUtf8(descriptor.deltas_signature)) != descriptor.deltas_signature ||
      !FromBase64(WideToUtf8(descriptor.deltas_signature), signature, sizeof(signature)) ||
      !CanonicalDeltasText(descriptor, text) || !InitSodium())
    return false;
  for (const ReleasePublicKey& key : keys) {
    if (crypto_sign_ed25519_verify_detached(signature,
                                            reinterpret_cast<const unsigned char*>(text.data()),
                                            text.size(), key.data()) == 0)
      return true;
  }
  return false;
}

std::string DescribeVerdict(ReleaseVerdict verdict,
                            const UpdateDescriptor& descriptor,
                            std::optional<int32_t> installed_id) {
  switch (verdict) {
    case ReleaseVerdict::kAccepted:
      return "accepted";
    case ReleaseVerdict::kSignatureMissing:
      return "signature missing";
    case ReleaseVerdict::kSignatureMalformed:
      return "signature malformed (not base64 of 64 bytes)";
    case ReleaseVerdict::kNoPackageHash:
      return "the signed release names no package hash";
    case ReleaseVerdict::kNotCanonical:
      return "the descriptor holds text that cannot be signed";
    case ReleaseVerdict::kNotByConfiguredKey:
      return "signature not by a configured key";
    case ReleaseVerdict::kOlderThanInstalled:
      // Without an installed id the text shows 0.
      return "release " + std::to_string(descriptor.id) + " is older than the installed release " +
             std::to_string(installed_id.value_or(0));
  }
  return "unknown";
}

}  // namespace halvex
