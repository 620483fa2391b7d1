#pragma once

// Reading the small JSON files a release carries (its manifest, a delta's control file): the
// whole text must be one JSON object. Used by this library only.

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <string>

#include "common/rapidjson_config.h"

namespace halvex {

// Parses |text| into |document|. False when it holds a NUL byte (the parser would stop there
// and ignore the rest), is no JSON, fails one of RapidJSON's own checks (a lone surrogate
// escape), or is not an object. The iterative parser: deep nesting cannot exhaust the stack.
inline bool ParseJsonObject(const std::string& text, rapidjson::Document& document) {
  if (text.find('\0') != std::string::npos)
    return false;
  try {
    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag,
                         rapidjson::UTF8<>>(stream);
  } catch (const RapidJsonCheckFailed&) {
    return false;
  }
  return !document.HasParseError() && document.IsObject();
}

}  // namespace halvex
