#include "download/http_answer.h"

namespace halvex {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i])
      return false;
  }
  return true;
}

}  // namespace

void ReadHttpAnswerLine(std::string_view line, HttpAnswerHeaders& headers) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  if (line.compare(0, 5, "HTTP/") == 0) {
    headers = HttpAnswerHeaders();
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return;
  std::string_view name = line.substr(0, colon);
  size_t start = line.find_first_not_of(" \t", colon + 1);
  std::string_view value =
      start == std::string_view::npos ? std::string_view() : line.substr(start);
  if (EqualsNoCase(name, "etag")) {
    headers.etag = std::string(value);
  } else if (EqualsNoCase(name, "last-modified")) {
    headers.last_modified = std::string(value);
  } else if (EqualsNoCase(name, "content-range")) {
    // "bytes <first>-<last>/<total>"; at most 18 digits, so the number fits without a check.
    constexpr std::string_view kUnit = "bytes ";
    if (value.compare(0, kUnit.size(), kUnit) == 0) {
      size_t digits = kUnit.size();
      size_t end = value.find_first_not_of("0123456789", digits);
      if (end != digits && end != std::string_view::npos && value[end] == '-' &&
          end - digits <= 18) {
        int64_t first = 0;
        for (size_t i = digits; i < end; ++i)
          first = first * 10 + (value[i] - '0');
        headers.content_range_start = first;
      }
    }
  }
}

std::string ResumeValidator(const HttpAnswerHeaders& headers) {
  if (!headers.etag.empty() && headers.etag.compare(0, 2, "W/") != 0)
    return headers.etag;
  return headers.last_modified;
}

ResumeAction DecideResume(long status, uint64_t offset, int64_t content_range_start) {
  if (offset == 0)
    return ResumeAction::kAppend;
  // A plain success (or a partial answer from byte 0) is the whole file.
  if (status / 100 == 2 && (status != 206 || content_range_start == 0))
    return ResumeAction::kStartOver;
  if (status == 206 && content_range_start != static_cast<int64_t>(offset))
    return ResumeAction::kRefuse;
  return ResumeAction::kAppend;
}

}  // namespace halvex
