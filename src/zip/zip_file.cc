/*
 * Wraps the zip functions for callers that set sinks, context, root and patch plan as public
 * fields. Zip hands zip_sink, context and zip_root to WriteArchive with default writer options;
 * each Unzip first stores its sink, then MakeExtractOptions gathers those fields and the
 * constructor's UnzipOptions into what ExtractArchive takes.
 */
#include "zip/zip_file.h"

#include "zip/zip_extract.h"
#include "zip/zip_tree.h"

namespace halvex {

CZipFile::CZipFile() = default;
CZipFile::CZipFile(const UnzipOptions& options) : options_(options) {}
CZipFile::~CZipFile() = default;

bool CZipFile::Zip(const std::vector<std::u16string>& paths, const std::u16string& archive_path) {
  return zip::WriteArchive(paths, archive_path, zip::ZipWriterOptions(), zip_sink, context,
                           zip_root);
}

bool CZipFile::Unzip(const std::u16string& archive_path,
                     const std::u16string& destination,
                     ZipSink sink) {
  // Must come before MakeExtractOptions, which reads unzip_sink.
  unzip_sink = sink;
  return zip::ExtractArchive(archive_path, destination, MakeExtractOptions());
}

bool CZipFile::Unzip(const File& archive, const std::u16string& destination, ZipSink sink) {
  unzip_sink = sink;
  return zip::ExtractArchive(archive, destination, MakeExtractOptions());
}

zip::ExtractOptions CZipFile::MakeExtractOptions() const {
  zip::ExtractOptions options;
  options.progress = unzip_sink;
  options.create_sink = create_sink;
  options.context = context;
  options.locked_file_wait_ms = options_.locked_file_wait_ms;
  options.parallel = options_.parallel;
  // Copying the shared_ptr shares the plan with the extraction rather than copying it.
  options.patch_plan = patch_plan;
  return options;
}

}  // namespace halvex
