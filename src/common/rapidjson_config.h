#pragma once

// How RapidJSON reports a failed check of its own. The build puts this header in front of every
// translation unit that uses RapidJSON (cmake/HalvexDependencies.cmake), so all of them agree
// on it: two different definitions in one program would be two different copies of the same
// inline functions.
//
// RapidJSON checks its preconditions with assert(), and not all of them are the caller's to
// keep: a \u escape that names a lone low surrogate reaches the UTF-16 encoder's check straight
// from the text being parsed. With assert() a build without NDEBUG (Debug, or another project's
// build around ours) aborts on such a text, and a build with NDEBUG goes on past the check. Here
// a failed check throws RapidJsonCheckFailed in every build type; the descriptor parser catches
// it around the parse and treats the text as one that does not parse. A check that fails inside
// one of RapidJSON's noexcept functions (self-move, a programming error) still ends the program.

namespace halvex {

struct RapidJsonCheckFailed {};

// A function, not a throw expression in the macro: the compiler would warn about a throw that
// it can see inside a noexcept function.
[[noreturn]] inline void FailRapidJsonCheck() {
  throw RapidJsonCheckFailed();
}

}  // namespace halvex

#define RAPIDJSON_ASSERT(x) \
  (static_cast<bool>(x) ? static_cast<void>(0) : ::halvex::FailRapidJsonCheck())
