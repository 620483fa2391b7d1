#pragma once

// Deterministic content shared by the archive benchmarks (zip_bench.cc, ../patch_bench.cc):
// the same seed gives the same bytes on every machine and run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x1234567) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Source-like text: words of a fixed vocabulary drawn with a skewed distribution, lines and
// indentation, so it compresses about as well as real text files do.
class TextSource {
 public:
  TextSource() {
    Random r(7);
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      int length = 2 + static_cast<int>(r.Below(9));
      for (int j = 0; j < length; ++j)
        word.push_back(static_cast<char>('a' + r.Below(26)));
      words_.push_back(word);
    }
  }
  std::string Make(size_t size, Random& r) const {
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
      out.append(r.Below(4) * 2, ' ');
      int count = 3 + static_cast<int>(r.Below(10));
      for (int i = 0; i < count; ++i) {
        // Skewed: small indices far more often.
        uint32_t a = r.Below(3000);
        uint32_t b = r.Below(3000);
        out += words_[std::min(a, b) * std::min(a, b) / 3000];
        out += r.Below(8) == 0 ? "(" : " ";
      }
      out += r.Below(3) == 0 ? ";\n" : "\n";
    }
    out.resize(size);
    return out;
  }

 private:
  std::vector<std::string> words_;
};

}  // namespace
