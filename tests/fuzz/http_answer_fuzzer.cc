// libFuzzer target: the header lines of a server's answer, as the download's libcurl header
// callback receives them. The input is split at "\n" into lines, each handed over with its line
// break the way libcurl does. Nothing may crash or trip a sanitizer, and what the reader keeps
// must be what the lines say: a Content-Range start is the number the last well-formed
// Content-Range line holds, and the resume decision keeps a partial answer that starts anywhere
// but at our offset out of the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/http_answer.h"

namespace {

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  return line;
}

bool HasName(std::string_view line, std::string_view lower_name) {
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':')
    return false;
  for (size_t i = 0; i < lower_name.size(); ++i) {
    char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != lower_name[i])
      return false;
  }
  return true;
}

std::string_view Value(std::string_view line) {
  size_t start = line.find_first_not_of(" \t", line.find(':') + 1);
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// The first byte a "bytes <first>-..." value names, read with the C library; -1 when the value
// is not of that shape or the number has more digits than we take (18).
int64_t NamedStart(std::string_view value) {
  if (value.compare(0, 6, "bytes ") != 0)
    return -1;
  std::string_view rest = value.substr(6);
  size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || rest[digits] != '-' || digits > 18)
    return -1;
  return std::strtoll(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
}

void CheckResume(long status, uint64_t offset, int64_t start) {
  halvex::ResumeAction action = halvex::DecideResume(status, offset, start);
  bool ok = true;
  if (offset == 0)
    ok = action == halvex::ResumeAction::kAppend;
  else if (status / 100 != 2)
    ok = action == halvex::ResumeAction::kAppend;
  else if (status == 206 && start != 0 && start != static_cast<int64_t>(offset))
    ok = action == halvex::ResumeAction::kRefuse;
  else if (status == 206 && start == static_cast<int64_t>(offset))
    ok = action == halvex::ResumeAction::kAppend;
  else
    ok = action == halvex::ResumeAction::kStartOver;
  if (!ok)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  halvex::HttpAnswerHeaders headers;
  long status = 0;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    end = end == std::string_view::npos ? input.size() : end + 1;
    std::string_view raw = input.substr(at, end - at);
    at = end;

    const halvex::HttpAnswerHeaders before = headers;
    halvex::ReadHttpAnswerLine(raw, headers);
    std::string_view line = Trimmed(raw);

    if (line.compare(0, 5, "HTTP/") == 0) {
      if (!headers.etag.empty() || !headers.last_modified.empty() ||
          headers.content_range_start != -1)
        abort();
      size_t space = line.find(' ');
      status =
          space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space)).c_str());
      continue;
    }
    const bool is_etag = HasName(line, "etag");
    const bool is_modified = HasName(line, "last-modified");
    const bool is_range = HasName(line, "content-range");
    if (is_etag ? headers.etag != Value(line) : headers.etag != before.etag)
      abort();
    if (is_modified ? headers.last_modified != Value(line)
                    : headers.last_modified != before.last_modified)
      abort();
    const int64_t named = is_range ? NamedStart(Value(line)) : -1;
    if (headers.content_range_start != (named >= 0 ? named : before.content_range_start))
      abort();
  }

  // The validator is one of the two values, never a weak tag, and (the lines having been split
  // at line feeds) never breaks a request header line.
  std::string validator = halvex::ResumeValidator(headers);
  if (validator != headers.etag && validator != headers.last_modified)
    abort();
  if (validator.compare(0, 2, "W/") == 0 && validator != headers.last_modified)
    abort();
  if (validator.find('\n') != std::string::npos)
    abort();

  const int64_t start = headers.content_range_start;
  for (long code : {status, 200L, 206L, 304L, 416L}) {
    CheckResume(code, 0, start);
    CheckResume(code, 1, start);
    CheckResume(code, 4096, start);
    if (start > 0) {
      CheckResume(code, static_cast<uint64_t>(start), start);
      CheckResume(code, static_cast<uint64_t>(start) + 1, start);
    }
  }
  return 0;
}
