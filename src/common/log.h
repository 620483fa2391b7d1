#pragma once

// The updater's console lines. A windowed program has no console: the lines are seen only when
// standard output is redirected. Every line ends in "\r\n" on both systems.

#include <string>

namespace halvex {

// Writes |line| (UTF-8, without line end) and "\r\n" to standard output, then flushes, so a
// reader sees each finished step at once even if the process is killed afterwards.
void WriteLogLine(const std::string& line);

}  // namespace halvex
