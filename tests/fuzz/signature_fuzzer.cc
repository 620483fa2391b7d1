// libFuzzer target: release signatures. The seeds are correctly signed descriptors; the fuzzer
// changes them at random. Whatever it makes, nothing may verify but the content that was
// signed: a text that passes CheckRelease must have the canonical form of one of the signed
// originals, and no text passes under a key that signed nothing. Every canonical form must also
// read back to exactly the values it was made from, which is what makes it unambiguous: two
// different releases can then never share one.
//
// The originals are made here, signed with a fixed key, so the seed corpus is this target's own
// output: HALVEX_SIGNATURE_SEEDS=<folder> ./signature_fuzzer writes it and exits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "release/release_signature.h"
#include "release/update_descriptor.h"

namespace {

using halvex::ReleasePublicKey;
using halvex::ReleaseSecretKey;
using halvex::UpdateDescriptor;

ReleaseSecretKey Seed(uint8_t fill) {
  ReleaseSecretKey seed;
  seed.fill(fill);
  return seed;
}

// The signed originals: plain, installer mode, texts beyond ASCII and with the canonical
// form's own punctuation, the extreme numbers, delta packages.
std::vector<UpdateDescriptor> Originals() {
  UpdateDescriptor plain;
  plain.name = u"Halvex";
  plain.version = u"2.0";
  plain.description = u"\u66f4\u65b0";
  plain.build = u"20261212";
  plain.file_url = u"https://dl.example/r/main.zip";
  plain.size = 123456;
  plain.id = 7;
  plain.sha256 = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

  UpdateDescriptor installer = plain;
  installer.is_force = true;
  installer.file_url = u"http://127.0.0.1:8080/dl/setup.exe";
  installer.id = 8;

  UpdateDescriptor texts = plain;
  texts.name = u"a\nversion=3:1.0\n";
  texts.version = u"";
  texts.description = u"\"quoted\" \\ 12:\u0001 \U0001F600";
  texts.build = u"=:";
  texts.id = 9;

  UpdateDescriptor extremes = plain;
  extremes.size = -1;
  extremes.id = INT32_MIN;
  extremes.sha256 = u"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

  UpdateDescriptor deltas = plain;
  deltas.id = 10;
  deltas.deltas = {{u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                    u"https://dl.example/r/main-delta-0123456789abcdef.zip", 2048,
                    u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                   {u"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
                    u"base=3:x\n", -1, u"\u00e9"}};
  return {plain, installer, texts, extremes, deltas};
}

// The members "deltas" and "deltas_signature" (with a leading comma), or nothing.
template <typename Quote>
std::string DeltasJson(const UpdateDescriptor& d, Quote quoted) {
  if (d.deltas.empty())
    return std::string();
  std::string out = ",\"deltas\":[";
  for (size_t i = 0; i < d.deltas.size(); ++i) {
    const halvex::DeltaPackage& delta = d.deltas[i];
    out += (i == 0 ? "{" : ",{") + std::string("\"base\":") + quoted(delta.base) +
           ",\"file_url\":" + quoted(delta.file_url) +
           ",\"size\":" + std::to_string(static_cast<uint32_t>(delta.size)) +
           ",\"sha256\":" + quoted(delta.sha256) + "}";
  }
  return out + "],\"deltas_signature\":" + quoted(d.deltas_signature);
}

// The descriptor as JSON, with every member the updater reads.
std::string Json(const UpdateDescriptor& d) {
  auto quoted = [](const std::u16string& text) {
    std::string out = "\"";
    for (char c : halvex::WideToUtf8(text)) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned char>(c));
        out += escape;
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  return "{\"name\":" + quoted(d.name) + ",\"version\":" + quoted(d.version) +
         ",\"description\":" + quoted(d.description) + ",\"build\":" + quoted(d.build) +
         ",\"file_url\":" + quoted(d.file_url) +
         ",\"is_force\":" + (d.is_force ? "true" : "false") +
         ",\"size\":" + std::to_string(static_cast<uint32_t>(d.size)) +
         ",\"id\":" + std::to_string(d.id) + ",\"sha256\":" + quoted(d.sha256) +
         ",\"signature\":" + quoted(d.signature) + DeltasJson(d, quoted) + "}";
}

// Reads a canonical form back; false when |text| is not one.
bool ReadCanonical(const std::string& text, UpdateDescriptor& d) {
  size_t at = 0;
  auto take = [&](const std::string& expected) {
    if (text.compare(at, expected.size(), expected) != 0)
      return false;
    at += expected.size();
    return true;
  };
  // A decimal up to |end|: digits, after a '-' where |sign| allows one.
  auto decimal_until = [&](char end, bool sign, std::string& digits) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos || stop == at || stop - at > 11)
      return false;
    digits = text.substr(at, stop - at);
    at = stop + 1;
    size_t first = sign && digits[0] == '-' ? 1 : 0;
    return first < digits.size() &&
           digits.find_first_not_of("0123456789", first) == std::string::npos;
  };
  auto text_member = [&](const char* name, std::u16string& value) {
    std::string length;
    if (!take(std::string(name) + "=") || !decimal_until(':', false, length) || length.size() > 9)
      return false;
    size_t n = std::stoul(length);
    if (text.size() - at < n + 1 || text[at + n] != '\n')
      return false;
    value = halvex::Utf8ToWide(text.substr(at, n));
    at += n + 1;
    return true;
  };
  auto number_member = [&](const char* name, std::string& value) {
    return take(std::string(name) + "=") && decimal_until('\n', true, value);
  };
  std::string size, is_force, id;
  if (!take(halvex::kReleaseSignatureContext) || !text_member("file_url", d.file_url) ||
      !number_member("size", size) || !text_member("sha256", d.sha256) ||
      !number_member("is_force", is_force) || !number_member("id", id) ||
      !text_member("name", d.name) || !text_member("version", d.version) ||
      !text_member("description", d.description) || !text_member("build", d.build) ||
      at != text.size())
    return false;
  if (is_force != "0" && is_force != "1")
    return false;
  d.is_force = is_force == "1";
  d.size = static_cast<int32_t>(static_cast<uint32_t>(std::stoll(size)));
  d.id = static_cast<int32_t>(std::stoll(id));
  return std::to_string(static_cast<uint32_t>(d.size)) == size && std::to_string(d.id) == id;
}

bool SameSignedContent(const UpdateDescriptor& a, const UpdateDescriptor& b) {
  return a.name == b.name && a.version == b.version && a.description == b.description &&
         a.build == b.build && a.file_url == b.file_url && a.is_force == b.is_force &&
         a.size == b.size && a.id == b.id && a.sha256 == b.sha256;
}

struct Signed {
  std::vector<ReleasePublicKey> keys;
  std::vector<ReleasePublicKey> stranger;
  std::set<std::string> canonical;  // what was signed
  std::set<std::string> canonical_deltas;  // the deltas' forms that were signed
  std::vector<std::string> texts;   // the signed descriptors
};

const Signed& SignedOriginals() {
  static const Signed* signed_originals = [] {
    auto* s = new Signed;
    s->keys = {halvex::PublicKeyOf(Seed(0x5A))};
    s->stranger = {halvex::PublicKeyOf(Seed(0xA5))};
    for (UpdateDescriptor d : Originals()) {
      std::string text;
      if (!halvex::SignRelease(d, Seed(0x5A)) || !halvex::CanonicalReleaseText(d, text))
        abort();
      s->canonical.insert(text);
      if (!d.deltas.empty()) {
        if (!halvex::CanonicalDeltasText(d, text))
          abort();
        s->canonical_deltas.insert(text);
      }
      s->texts.push_back(Json(d));
    }
    return s;
  }();
  return *signed_originals;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const Signed& originals = SignedOriginals();
  // Every original verifies as written: otherwise the property below would hold trivially.
  for (const std::string& text : originals.texts) {
    UpdateDescriptor d;
    if (!halvex::ParseUpdateDescriptor(text, d) ||
        halvex::CheckRelease(d, originals.keys, std::nullopt) !=
            halvex::ReleaseVerdict::kAccepted ||
        halvex::CheckReleaseDeltas(d, originals.keys) != !d.deltas.empty())
      abort();
  }
  if (const char* folder = std::getenv("HALVEX_SIGNATURE_SEEDS")) {
    for (size_t i = 0; i < originals.texts.size(); ++i) {
      std::string path = std::string(folder) + "/signed_" + std::to_string(i) + ".json";
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr)
        abort();
      std::fwrite(originals.texts[i].data(), 1, originals.texts[i].size(), file);
      std::fclose(file);
    }
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Signed& originals = SignedOriginals();
  UpdateDescriptor d;
  if (!halvex::ParseUpdateDescriptor(std::string(reinterpret_cast<const char*>(data), size), d))
    return 0;
  std::string text;
  if (!halvex::CanonicalReleaseText(d, text)) {
    // Such a release cannot pass either.
    if (halvex::CheckRelease(d, originals.keys, std::nullopt) == halvex::ReleaseVerdict::kAccepted)
      abort();
    return 0;
  }
  UpdateDescriptor back;
  if (!ReadCanonical(text, back) || !SameSignedContent(back, d))
    abort();
  if (halvex::CheckRelease(d, originals.keys, std::nullopt) == halvex::ReleaseVerdict::kAccepted &&
      originals.canonical.count(text) == 0)
    abort();
  if (halvex::CheckRelease(d, originals.stranger, std::nullopt) ==
      halvex::ReleaseVerdict::kAccepted)
    abort();
  // The deltas likewise: only the signed deltas of a signed release verify.
  if (halvex::CheckReleaseDeltas(d, originals.keys) &&
      (!halvex::CanonicalDeltasText(d, text) || originals.canonical_deltas.count(text) == 0))
    abort();
  if (halvex::CheckReleaseDeltas(d, originals.stranger))
    abort();
  return 0;
}
