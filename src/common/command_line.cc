#include "common/command_line.h"

namespace halvex {

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// Reads one element by the usual rules starting at |pos| (which is not a blank) and leaves
// |pos| after it.
std::u16string ReadArgument(const std::u16string& text, size_t& pos) {
  std::u16string arg;
  bool quoted = false;
  size_t n = text.size();
  while (pos < n) {
    char16_t c = text[pos];
    if (!quoted && IsBlank(c))
      break;
    if (c == u'\\') {
      size_t slashes = 0;
      while (pos < n && text[pos] == u'\\') {
        ++slashes;
        ++pos;
      }
      if (pos < n && text[pos] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          arg.push_back(u'"');
          ++pos;
        }
        // With an even count the quote is left for the next turn, where it toggles quoting.
      } else {
        arg.append(slashes, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      if (quoted && pos + 1 < n && text[pos + 1] == u'"') {
        arg.push_back(u'"');
        pos += 2;
        continue;
      }
      quoted = !quoted;
      ++pos;
      continue;
    }
    arg.push_back(c);
    ++pos;
  }
  return arg;
}

void AppendArguments(const std::u16string& text, size_t pos, std::vector<std::u16string>& out) {
  size_t n = text.size();
  while (true) {
    while (pos < n && IsBlank(text[pos]))
      ++pos;
    if (pos >= n)
      break;
    out.push_back(ReadArgument(text, pos));
  }
}

}  // namespace

std::u16string QuoteArgument(const std::u16string& argument) {
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // n backslashes and a quote: 2n + 1 backslashes give back n and a literal quote.
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    out.push_back(c);
    backslashes = 0;
  }
  // Before the closing quote, 2n backslashes give back n and leave the quote to close.
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

std::vector<std::u16string> SplitCommandLine(const std::u16string& command_line) {
  std::vector<std::u16string> out;
  if (command_line.empty())
    return out;
  size_t pos = 0;
  size_t n = command_line.size();
  std::u16string program;
  if (command_line[0] == u'"') {
    pos = 1;
    while (pos < n && command_line[pos] != u'"')
      program.push_back(command_line[pos++]);
    if (pos < n)
      ++pos;  // the closing quote
  } else {
    while (pos < n && !IsBlank(command_line[pos]))
      program.push_back(command_line[pos++]);
  }
  out.push_back(program);
  AppendArguments(command_line, pos, out);
  return out;
}

std::vector<std::u16string> SplitArguments(const std::u16string& parameters) {
  std::vector<std::u16string> out;
  AppendArguments(parameters, 0, out);
  return out;
}

}  // namespace halvex
