/*
 * Implements CDuiString as a wrapper over one std::u16string member. Null char16_t pointers become
 * empty text, and signed int lengths and positions become clamped substr and find calls.
 * Comparisons return only -1, 0 or 1, and CompareNoCase, MakeUpper and MakeLower change ASCII
 * letters only. Format walks its printf-like format by hand and reads each argument with va_arg.
 * It builds the result in a separate string that replaces the text only at the end, with
 * AppendNumber and AppendPadded producing digits and width padding.
 */
#include "duilib/dui_string.h"

#include <cstdarg>
#include <cstdint>

namespace DuiLib {

namespace {

// Only 'A' to 'Z' change; every other unit, such as u'Ä', passes through as it is.
char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Counts units up to the terminating 0, so text must be non-null and terminated.
size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

void AppendNumber(std::u16string& out,
                  uint64_t magnitude,
                  bool negative,
                  unsigned base,
                  bool upper,
                  bool left_align,
                  bool zero_pad,
                  int width) {
  // Twenty-four slots hold any uint64_t: at most 20 decimal or 16 hex digits.
  char16_t digits[24];
  int n = 0;
  // A do-while loop, so a magnitude of 0 still yields the single digit '0'.
  do {
    unsigned d = static_cast<unsigned>(magnitude % base);
    // Digits come out least significant first and are written reversed below.
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
    magnitude /= base;
  } while (magnitude != 0);
  int length = n + (negative ? 1 : 0);
  // For -7 at width 3: n is 1, length is 2 and fill is 1, so zero padding gives "-07" and plain
  // padding gives " -7". The sign goes after space fill but before zero fill.
  int fill = width > length ? width - length : 0;
  if (!left_align && !zero_pad)
    out.append(fill, u' ');
  if (negative)
    out.push_back(u'-');
  if (!left_align && zero_pad)
    out.append(fill, u'0');
  while (n > 0)
    out.push_back(digits[--n]);
  // Left alignment wins over zero padding: "%-03d" pads with spaces on the right.
  if (left_align)
    out.append(fill, u' ');
}

void AppendPadded(std::u16string& out, const char16_t* text, size_t length, bool left, int width) {
  size_t fill = width > static_cast<int>(length) ? width - length : 0;
  if (!left)
    out.append(fill, u' ');
  out.append(text, length);
  if (left)
    out.append(fill, u' ');
}

}  // namespace

CDuiString::CDuiString(const char16_t* text) {
  if (text != nullptr)
    text_ = text;
}

CDuiString::CDuiString(const char16_t* text, int length) {
  Assign(text, length);
}

CDuiString::CDuiString(const std::u16string& text) : text_(text) {}

CDuiString::CDuiString(char16_t ch) : text_(1, ch) {}

char16_t CDuiString::GetAt(int index) const {
  return (index >= 0 && index < GetLength()) ? text_[index] : 0;
}

void CDuiString::Append(const char16_t* text) {
  if (text != nullptr)
    text_ += text;
}

void CDuiString::Assign(const char16_t* text, int length) {
  if (text == nullptr) {
    text_.clear();
    return;
  }
  // The whole text is measured even when length is given. A negative length means all of it;
  // otherwise the length is capped at the text's own length.
  size_t full = Length(text);
  text_.assign(text, length < 0 ? full : std::min(full, static_cast<size_t>(length)));
}

CDuiString& CDuiString::operator=(const char16_t* text) {
  Assign(text);
  return *this;
}

CDuiString& CDuiString::operator+=(const char16_t* text) {
  Append(text);
  return *this;
}

CDuiString& CDuiString::operator+=(char16_t ch) {
  text_.push_back(ch);
  return *this;
}

CDuiString CDuiString::operator+(const char16_t* text) const {
  CDuiString result(*this);
  result.Append(text);
  return result;
}

CDuiString CDuiString::operator+(const CDuiString& text) const {
  return CDuiString(text_ + text.text_);
}

bool CDuiString::operator==(const char16_t* other) const {
  return Compare(other) == 0;
}

int CDuiString::Compare(const char16_t* other) const {
  std::u16string_view a(text_);
  // A null other compares as empty text.
  std::u16string_view b = other != nullptr ? std::u16string_view(other) : std::u16string_view();
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CDuiString::CompareNoCase(const char16_t* other) const {
  if (other == nullptr)
    other = u"";
  size_t i = 0;
  for (;; ++i) {
    // Past the end of text_ reads as 0, so the loop stops at the first difference or when both
    // end. For "abcd" against "ABC", at i = 3 a is 'd' and b is 0, giving 1.
    char16_t a = i < text_.size() ? FoldAscii(text_[i]) : 0;
    char16_t b = FoldAscii(other[i]);
    if (a != b)
      return a < b ? -1 : 1;
    if (a == 0)
      return 0;
  }
}

void CDuiString::MakeUpper() {
  for (char16_t& c : text_) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
}

void CDuiString::MakeLower() {
  for (char16_t& c : text_)
    c = FoldAscii(c);
}

CDuiString CDuiString::Left(int length) const {
  if (length <= 0)
    return CDuiString();
  // substr clamps a length past the end, so Left(99) of a shorter text returns all of it.
  return CDuiString(text_.substr(0, static_cast<size_t>(length)));
}

CDuiString CDuiString::Mid(int position, int length) const {
  if (position < 0)
    position = 0;
  // A position at or past the end returns empty instead of reaching substr, which would throw. A
  // negative length means the rest of the text.
  if (position >= GetLength())
    return CDuiString();
  return CDuiString(text_.substr(position, length < 0 ? std::u16string::npos : length));
}

CDuiString CDuiString::Right(int length) const {
  if (length <= 0)
    return CDuiString();
  if (length >= GetLength())
    return *this;
  return CDuiString(text_.substr(text_.size() - length));
}

int CDuiString::Find(char16_t ch, int start) const {
  // A start equal to the length is accepted and simply finds nothing.
  if (start < 0 || start > GetLength())
    return -1;
  size_t at = text_.find(ch, start);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CDuiString::Find(const char16_t* text, int start) const {
  if (text == nullptr || start < 0 || start > GetLength())
    return -1;
  size_t at = text_.find(text, start);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CDuiString::Replace(const char16_t* from, const char16_t* to) {
  // An empty needle would match at every position, and the loop below would never end if the
  // replacement were empty too.
  if (from == nullptr || *from == 0)
    return 0;
  std::u16string_view needle(from);
  std::u16string_view replacement = to != nullptr ? std::u16string_view(to) : u"";
  int count = 0;
  size_t at = 0;
  while ((at = text_.find(needle.data(), at, needle.size())) != std::u16string::npos) {
    text_.replace(at, needle.size(), replacement.data(), replacement.size());
    // The search resumes after the inserted text, so a replacement containing the needle is not
    // replaced again: "/" to "//" in "a/b" gives "a//b" and a count of 1.
    at += replacement.size();
    ++count;
  }
  return count;
}

int CDuiString::Format(const char16_t* format, ...) {
  std::u16string out;
  if (format == nullptr) {
    text_.clear();
    return 0;
  }
  va_list args;
  va_start(args, format);
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    // Remembers the '%' so that an unknown or unfinished conversion can be copied verbatim.
    const char16_t* start = p;
    ++p;
    bool left = false;
    bool zero = false;
    // Flags may come in any order and may repeat.
    for (;; ++p) {
      if (*p == u'-')
        left = true;
      else if (*p == u'0')
        zero = true;
      else
        break;
    }
    int width = 0;
    // Width digits stop being read once the value reaches 4096. Any digits left then reach the
    // default case, and the whole spec is copied as text. Precision is capped the same way at 1 <<
    // 20.
    while (*p >= u'0' && *p <= u'9' && width < 4096)
      width = width * 10 + (*p++ - u'0');
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      while (*p >= u'0' && *p <= u'9' && precision < 1 << 20)
        precision = precision * 10 + (*p++ - u'0');
    }
    switch (*p) {
      case u'd':
      case u'i': {
        int value = va_arg(args, int);
        // Negation goes through 64 bits. For the smallest int, -2147483648 widened and subtracted
        // from 0 gives a magnitude of 2147483648, which int negation cannot hold.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                                       : static_cast<uint64_t>(value);
        AppendNumber(out, magnitude, value < 0, 10, false, left, zero, width);
        break;
      }
      case u'u':
        AppendNumber(out, va_arg(args, unsigned), false, 10, false, left, zero, width);
        break;
      case u'x':
      case u'X':
        AppendNumber(out, va_arg(args, unsigned), false, 16, *p == u'X', left, zero, width);
        break;
      case u'c': {
        // A char16_t argument is promoted to int in a variadic call, so it is read back as int.
        char16_t c = static_cast<char16_t>(va_arg(args, int));
        AppendPadded(out, &c, 1, left, width);
        break;
      }
      case u's': {
        const char16_t* text = va_arg(args, const char16_t*);
        if (text == nullptr)
          text = u"(null)";
        size_t length = Length(text);
        // Precision applies only here: it cuts the string to at most that many units.
        if (precision >= 0 && static_cast<size_t>(precision) < length)
          length = precision;
        AppendPadded(out, text, length, left, width);
        break;
      }
      case u'%':
        out.push_back(u'%');
        break;
      case 0:
        // A lone '%' (or an unfinished one) at the end stays as written.
        out.append(start, p - start);
        // p is on the terminator. Stepping back lets the loop's ++p land on it again and end.
        --p;
        break;
      default:
        // Copies from the '%' through the conversion character and reads no argument, so "%q %d"
        // with 5 gives "%q 5".
        out.append(start, p - start + 1);
        break;
    }
  }
  va_end(args);
  // The text is replaced only now, so an argument pointing at this string's own text stays valid
  // while formatting.
  text_ = std::move(out);
  return GetLength();
}

}  // namespace DuiLib
