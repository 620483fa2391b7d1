#pragma once

// Command lines split by the Windows rules, so both builds read a command line the same way.

#include <string>
#include <vector>

namespace halvex {

// Splits a whole command line the way CommandLineToArgvW does: the first element is read as a
// program name (it ends at the next quote when it starts with one, else at the first blank,
// and backslashes are plain), later elements follow the usual rules (blanks separate, quotes
// group, 2n backslashes + quote give n backslashes and toggle quoting, 2n+1 give n backslashes
// and a literal quote, "" inside quotes gives a literal quote). An empty text gives no element.
std::vector<std::u16string> SplitCommandLine(const std::u16string& command_line);

// Splits a parameter string that follows a program name: every element by the usual rules.
// This is how a started program's runtime reads the parameters it was given.
std::vector<std::u16string> SplitArguments(const std::u16string& parameters);

// Quotes |argument| so that SplitArguments (and CommandLineToArgvW, and the C runtimes' own
// splitting) gives it back as exactly one element, byte for byte: outer quotes, each quote
// escaped with a backslash, the backslashes right before a quote or before the closing quote
// doubled, every other character as it is. The empty text becomes "".
std::u16string QuoteArgument(const std::u16string& argument);

// The running process's arguments, program first. Windows: the process command line through
// CommandLineToArgvW. Linux: the argument vector as the process was given it.
std::vector<std::u16string> GetProcessArguments();

}  // namespace halvex
