/*
 * Walks the central directory through minizip over small windows. In archive order, it keeps the
 * resolved path of each entry that names a file inside the destination. A file minizip refuses
 * still succeeds, with no paths, when it is a bare end record.
 */
#include "zip/archive_listing.h"

#include <minizip/unzip.h>

#include <memory>

#include "common/strings.h"
#include "zip/archive_stream.h"
#include "zip/entry_names.h"

namespace halvex {
namespace zip {

namespace {

// Only the central directory is read: small windows keep the walk from reading entry data.
constexpr size_t kListingWindow = 16 * 1024;
constexpr size_t kNameBufferSize = 16384;
constexpr uint32_t kDosDirectory = 0x10;

}  // namespace

bool ListArchiveFiles(const File& archive, std::vector<std::u16string>& paths) {
  paths.clear();
  internal::ArchiveReader* reader = nullptr;
  internal::ScopedUnzFile zip(
      internal::OpenArchive(archive.Duplicate(), &reader, kListingWindow));
  // A failed open is retried as IsEmptyArchive on a fresh duplicate, since minizip refuses an
  // archive that is only its end record.
  if (zip.Get() == nullptr) {
    File again = archive.Duplicate();
    return again.IsValid() && internal::IsEmptyArchive(again);
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip.Get(), &global) != UNZ_OK)
    return false;
  std::unique_ptr<char[]> name_buffer(new char[kNameBufferSize + 1]);
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    unz_file_info64 info;
    if ((i > 0 && unzGoToNextFile(zip.Get()) != UNZ_OK) ||
        unzGetCurrentFileInfo64(zip.Get(), &info, name_buffer.get(), kNameBufferSize, nullptr, 0,
                                nullptr, 0) != UNZ_OK)
      return false;
    // A name longer than the buffer is cut to the bytes the buffer received.
    size_t length = info.size_filename < kNameBufferSize ? info.size_filename : kNameBufferSize;
    std::u16string name = Utf8ToWide(std::string(name_buffer.get(), length));
    if (RelativeDepth(name) < 0 || (static_cast<uint32_t>(info.external_fa) & kDosDirectory) != 0)
      continue;
    bool ends_in_folder = false;
    // Folders marked only by a trailing '/' and not by the attribute bit are caught here.
    std::vector<std::u16string> parts = internal::SplitName(name, ends_in_folder);
    if (ends_in_folder || parts.empty())
      continue;
    paths.push_back(internal::JoinParts(parts));
  }
  return true;
}

}  // namespace zip
}  // namespace halvex
