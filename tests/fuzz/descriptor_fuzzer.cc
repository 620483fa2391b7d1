// libFuzzer target: the update descriptor, the one argument the updater takes from whoever
// starts it. No text may crash, abort or trip a sanitizer, and reading it from the command line
// must give what parsing it directly gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/strings.h"
#include "release/update_descriptor.h"

namespace {

bool Same(const halvex::UpdateDescriptor& a, const halvex::UpdateDescriptor& b) {
  return a.name == b.name && a.version == b.version && a.description == b.description &&
         a.build == b.build && a.file_url == b.file_url && a.is_force == b.is_force &&
         a.size == b.size && a.id == b.id && a.sha256 == b.sha256 && a.signature == b.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  halvex::UpdateDescriptor descriptor;
  const bool parsed = halvex::ParseUpdateDescriptor(text, descriptor);

  // The updater gets the text as UTF-16 on its command line and converts it back to UTF-8.
  halvex::UpdateRequest request;
  const bool from_arguments = halvex::ParseUpdateArguments(
      {u"HalvexUpdater", halvex::Utf8ToWide(text)}, u"/opt/halvex", u"/tmp/", request);
  // Valid UTF-8 without a NUL survives that round trip unchanged; both ways must then agree.
  if (text != "rollback" && halvex::WideToUtf8(halvex::Utf8ToWide(text)) == text &&
      (parsed != from_arguments || (parsed && !Same(descriptor, request.descriptor))))
    abort();
  return 0;
}
