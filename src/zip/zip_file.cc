#include "zip/zip_file.h"

#include "zip/zip_extract.h"
#include "zip/zip_tree.h"

namespace halvex {

CZipFile::CZipFile() = default;
CZipFile::~CZipFile() = default;

bool CZipFile::Zip(const std::vector<std::u16string>& paths, const std::u16string& archive_path) {
  return zip::WriteArchive(paths, archive_path, zip::ZipWriterOptions(), zip_sink, context);
}

bool CZipFile::Unzip(const std::u16string& archive_path,
                     const std::u16string& destination,
                     ZipSink sink) {
  unzip_sink = sink;
  return zip::ExtractArchive(archive_path, destination, unzip_sink, context);
}

}  // namespace halvex
