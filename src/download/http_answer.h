#pragma once

// What our download reads of a server's answer: the header lines libcurl hands to CHttpObj's
// header callback, and the decision whether a resumed transfer may append to the part on disk.
// Pure functions on plain values, so the callback and the fuzz target run the same code.
// Internal to download/; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// The headers of the answer being received. A status line starts a new answer (a redirect's
// headers must not count for the final one) and clears them.
struct HttpAnswerHeaders {
  std::string etag;           // as sent, "W/" prefix included
  std::string last_modified;  // as sent
  // First byte of a "Content-Range: bytes <first>-<last>/<total>" answer; -1 when none was
  // sent or it was not of that shape.
  int64_t content_range_start = -1;
};

// Reads one header line as libcurl delivers it (trailing CR/LF allowed). Lines it does not
// know leave |headers| as they are.
void ReadHttpAnswerLine(std::string_view line, HttpAnswerHeaders& headers);

// The value for the next attempt's If-Range: the strong ETag, else Last-Modified (may be empty).
// A weak tag only says "about the same", and If-Range takes strong tags only.
std::string ResumeValidator(const HttpAnswerHeaders& headers);

// What to do with the first body bytes of a transfer that asked for bytes from |offset| on.
enum class ResumeAction {
  kAppend,     // continue the file where it ends
  kStartOver,  // the body is the whole file: empty the file first
  kRefuse,     // a partial answer that does not start where our part ends: fail the attempt
};
ResumeAction DecideResume(long status, uint64_t offset, int64_t content_range_start);

}  // namespace halvex
