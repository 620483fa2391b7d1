#include "support/delta_test_package.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_WINDOWLOG_MAX
#include <zstd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "common/sha256_hasher.h"

namespace halvex {
namespace test {

std::string ZstdPatch(const std::string& old_content, const std::string& new_content) {
  int window_log = 10;
  while (window_log < ZSTD_WINDOWLOG_MAX && (uint64_t{1} << window_log) < old_content.size())
    ++window_log;
  window_log = std::min(window_log + 1, static_cast<int>(ZSTD_WINDOWLOG_MAX));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  std::string frame(ZSTD_compressBound(new_content.size()), '\0');
  size_t made = 0;
  bool ok = false;
  if (context != nullptr &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1)) &&
      !ZSTD_isError(ZSTD_CCtx_refPrefix(context, old_content.data(), old_content.size())))
  {
    made = ZSTD_compress2(context, &frame[0], frame.size(), new_content.data(), new_content.size());
    ok = !ZSTD_isError(made);
  }
  ZSTD_freeCCtx(context);
  EXPECT_TRUE(ok);
  frame.resize(ok ? made : 0);
  return frame;
}

CraftedEntry PatchEntry(const std::string& name,
                        const std::string& old_content,
                        const std::string& new_content,
                        uint32_t mode) {
  CraftedEntry entry;
  entry.name = name;
  entry.content = new_content;
  entry.method = 93;
  entry.external_attributes = (0100000u | mode) << 16;
  entry.data = ZstdPatch(old_content, new_content);
  return entry;
}

std::string Sha256Hex(const std::string& bytes) {
  Sha256Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return DigestHex(hasher.Finish());
}

}  // namespace test
}  // namespace halvex
