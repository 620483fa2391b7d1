#include "zip/archive_survey.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "zip/archive_stream.h"
#include "zip/zip_file.h"

namespace halvex {
namespace zip {

namespace {

constexpr uint64_t kLocalHeaderSize = 30;
// The walk reads the directory in order and one small local header per entry, spread over the
// whole file: small windows keep it from reading the entries' data along the way.
constexpr size_t kSurveyWindow = 4096;

}  // namespace

SurveyResult SurveyArchive(const File& archive, ArchiveSurvey& survey) {
  survey = ArchiveSurvey();
  internal::ArchiveReader* reader = nullptr;
  internal::ScopedUnzFile zip(internal::OpenArchive(archive.Duplicate(), &reader, kSurveyWindow));
  if (zip.Get() == nullptr)
    return SurveyResult::kUnreadable;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip.Get(), &global) != UNZ_OK)
    return SurveyResult::kUnreadable;
  if (global.number_entry > kMaxArchiveEntries)
    return SurveyResult::kTooManyEntries;

  // Where each entry lies: from its local header to the end of its stored data. An entry
  // whose header cannot be read ends the walk (the extraction stops there too), but the
  // entries before it are still checked against each other.
  SurveyResult result = SurveyResult::kOk;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(static_cast<size_t>(global.number_entry));
  for (uint64_t i = 0; i < global.number_entry && result == SurveyResult::kOk; ++i) {
    unz_file_info64 info;
    if ((i > 0 && unzGoToNextFile(zip.Get()) != UNZ_OK) ||
        unzGetCurrentFileInfo64(zip.Get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      result = SurveyResult::kUnreadable;
      break;
    }
    survey.entries = i + 1;
    uint64_t sum = survey.expanded_size + info.uncompressed_size;
    survey.expanded_size = sum < survey.expanded_size ? UINT64_MAX : sum;
    if (info.compression_method == kZstdMethod) {
      // minizip does not open such an entry even raw: its records are read here.
      uint64_t header = 0;
      uint64_t data = 0;
      if (reader == nullptr || !internal::LocateStoredData(zip.Get(), *reader, info, header, data)) {
        result = SurveyResult::kUnreadable;
        break;
      }
      const uint64_t end = data + info.compressed_size;
      ranges.push_back({header, end < data ? UINT64_MAX : end});
      continue;
    }
    // Raw: only the local header is read (and checked against the directory by minizip).
    if (unzOpenCurrentFile2(zip.Get(), nullptr, nullptr, 1) != UNZ_OK) {
      result = SurveyResult::kUnreadable;
      break;
    }
    const uint64_t data = unzGetCurrentFileZStreamPos64(zip.Get());
    const int extra = unzGetLocalExtrafield(zip.Get(), nullptr, 0);
    unzCloseCurrentFile(zip.Get());
    const uint64_t header = kLocalHeaderSize + info.size_filename + (extra > 0 ? extra : 0);
    if (extra < 0 || data < header) {
      result = SurveyResult::kUnreadable;
      break;
    }
    const uint64_t end = data + info.compressed_size;
    ranges.push_back({data - header, end < data ? UINT64_MAX : end});
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t reached = 0;  // the furthest end of the entries before
  for (const auto& range : ranges) {
    if (range.first < reached)
      return SurveyResult::kOverlapping;
    reached = std::max(reached, range.second);
  }
  return result;
}

}  // namespace zip
}  // namespace halvex
