// UTF-8 <-> UTF-16 for the Linux build. The results must match what the Windows converter
// (MultiByteToWideChar / WideCharToMultiByte with CP_UTF8 and no flags) gives for the same
// input, so both builds read archive names and command lines alike: conversion stops at the
// first NUL, each ill-formed sequence becomes U+FFFD (an invalid lead byte or a stray
// continuation byte alone; a valid prefix cut short as a whole; a lead with a second byte
// that makes an overlong form, a surrogate or a value past U+10FFFF as a pair), a lone
// surrogate becomes U+FFFD, and characters beyond the BMP become surrogate pairs.

#include "common/strings.h"

namespace halvex {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.c_str());
  size_t i = 0;
  while (s[i] != 0) {
    unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (which rules out overlong
    // forms, surrogates and values past U+10FFFF).
    int length;
    unsigned char low = 0x80, high = 0xBF;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      if (lead == 0xE0)
        low = 0xA0;
      else if (lead == 0xED)
        high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      if (lead == 0xF0)
        low = 0x90;
      else if (lead == 0xF4)
        high = 0x8F;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < length; ++k, ++j) {
      unsigned char b = s[j];  // the terminating NUL is no continuation byte
      if (b < 0x80 || b > 0xBF) {
        ok = false;
        break;
      }
      if (k == 1 && (b < low || b > high)) {
        // An overlong form, a surrogate or a value past U+10FFFF shows in the second byte.
        // Windows counts lead and second byte as one bad character; the bytes after them
        // are then stray continuation bytes.
        ok = false;
        ++j;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (ok) {
      AppendUtf16(out, c);
    } else {
      // The maximal valid prefix (at least the lead byte) stands for one replacement.
      out.push_back(static_cast<char16_t>(kReplacement));
    }
    i = j;
  }
  return out;
}

std::string WideToUtf8(const std::u16string& text) {
  std::string out;
  size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t u = text[i];
    if (u == 0)
      break;
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string PathCaseKey(const std::u16string& path) {
  return path;
}

}  // namespace halvex
