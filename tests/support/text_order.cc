#include "support/text_order.h"

namespace halvex {
namespace test {

::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t found = text.find(parts[i], at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure()
             << "part " << i + 1 << " of " << parts.size() << " (\"" << parts[i]
             << "\") is not in the text after byte " << at;
    }
    at = found + parts[i].size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace halvex
