#pragma once

// CDuiString: the framework's text type, UTF-16 like every text inside the programs.

#include <string>

namespace DuiLib {

class CDuiString {
 public:
  CDuiString() = default;
  CDuiString(const char16_t* text);  // NOLINT: implicit like the framework's; null = empty
  CDuiString(const char16_t* text, int length);
  CDuiString(const std::u16string& text);  // NOLINT
  CDuiString(char16_t ch);                 // NOLINT

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  operator const char16_t*() const { return text_.c_str(); }  // NOLINT
  const std::u16string& str() const { return text_; }
  // 0 outside the text.
  char16_t GetAt(int index) const;

  void Append(const char16_t* text);
  void Assign(const char16_t* text, int length = -1);
  CDuiString& operator=(const char16_t* text);
  CDuiString& operator+=(const char16_t* text);
  CDuiString& operator+=(char16_t ch);
  CDuiString operator+(const char16_t* text) const;
  CDuiString operator+(const CDuiString& text) const;

  bool operator==(const CDuiString& other) const { return text_ == other.text_; }
  bool operator==(const char16_t* other) const;
  bool operator!=(const CDuiString& other) const { return !(*this == other); }
  bool operator!=(const char16_t* other) const { return !(*this == other); }
  bool operator<(const CDuiString& other) const { return text_ < other.text_; }
  // <0, 0, >0 like wcscmp; CompareNoCase folds ASCII letters only.
  int Compare(const char16_t* other) const;
  int CompareNoCase(const char16_t* other) const;

  void MakeUpper();
  void MakeLower();
  CDuiString Left(int length) const;
  CDuiString Mid(int position, int length = -1) const;
  CDuiString Right(int length) const;
  // Index of the first match at or after |start|; -1 when there is none.
  int Find(char16_t ch, int start = 0) const;
  int Find(const char16_t* text, int start = 0) const;
  // Replaces every occurrence; returns how many.
  int Replace(const char16_t* from, const char16_t* to);

  // printf-style formatting into this string; returns the new length. Conversions: %d %i
  // (int), %u (unsigned), %x %X (unsigned, hex), %c (a char16_t passed as int), %s (a
  // const char16_t*, null prints "(null)"), %%; with the flags '-' and '0', a width and for %s
  // a precision (%.3s). An unknown conversion is copied as it stands.
  int Format(const char16_t* format, ...);

 private:
  std::u16string text_;
};

}  // namespace DuiLib
