/*
 * Builds delta packages: for each file of the new release it compares the manifest entry with the
 * old release's entry at the same path, and for a changed file makes zstd patches with
 * MakeZstdPatch. It keeps a patch only when it is smaller than the whole file would be, measured
 * by the raw size or by DeflatesLargerThan. WriteDeltaPackage first plans every entry and writes
 * the patches, the control file and the new manifest into |scratch|. It then writes the archive in
 * a fixed order: control file, planned entries in the new manifest's order, manifest.
 * DeltaPackageUrl derives the delta's address from the full package's.
 */
#include "halvex-pack/delta_pack.h"

#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/file.h"
#include "common/file_util.h"
#include "common/strings.h"
#include "halvex-pack/release_tree.h"
#include "release/delta_control.h"
#include "zip/zip_format.h"
#include "zip/zip_writer.h"

namespace halvex {

namespace {

// Files are read in pieces of this size, so a 100 MB file is never held twice.
constexpr size_t kPiece = 1 << 20;
// What the archive writer uses for the entries it deflates itself.
constexpr int kDeflateLevel = 8;

// Deleter for the owning pointer, so the zstd context is freed on every early return of
// MakeZstdPatch.
struct CCtxFree {
  void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};

// A short write counts as failure: true only when one Write call took the whole buffer.
bool WriteAll(File& file, const void* data, size_t size) {
  return file.Write(data, size) == size;
}

// The window the frame declares: twice the old file rounded up to a power of two (at least
// 1 KiB), so the whole old file stays reachable from the first half of the new one at least
// (ZSTD_c_windowLog = max(ceil(log2(old size)) + 1, 10)), within what the library accepts.
int PatchWindowLog(uint64_t old_size) {
  ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  // Worked example: an old file of 3000 bytes takes log through 10, 11, 12 and 13, stopping
  // because 4096 >= 3000, so the window is 8192 bytes. An empty old file keeps 10, and the
  // library's upper bound caps the loop for very large files.
  int log = 10;
  while (log < bounds.upperBound && (uint64_t{1} << (log - 1)) < old_size)
    ++log;
  return log;
}

// Whether deflating the file at |path| as the archive writer does gives more than |limit|
// bytes. Stops as soon as it does, so a small patch costs only a small part of the work.
bool DeflatesLargerThan(const std::u16string& path, uint64_t limit, bool& larger) {
  // False only when the file cannot be opened or read or zlib fails; |larger| means something only
  // when the result is true.
  File file = OpenFile(path, FileMode::kRead);
  if (!file.IsValid())
    return false;
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  // Window bits of -15 make raw deflate with no zlib header or trailer, with memory level 8 and
  // the default strategy.
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // From here deflateEnd runs on every return, since deflateInit2 succeeded.
  std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
  std::string input(kPiece, '\0');
  // The output piece is 1 KiB larger than the input piece, so one piece of input usually deflates
  // in a single call; the inner loop copes when it does not.
  std::string output(kPiece + 1024, '\0');
  uint64_t produced = 0;
  larger = false;
  bool end = false;
  while (!end) {
    int64_t count = file.Read(&input[0], input.size());
    if (count < 0)
      return false;
    // A read of zero bytes marks the end; that last pass feeds no input and asks Z_FINISH to flush
    // what deflate holds.
    end = count == 0;
    stream.next_in = reinterpret_cast<Bytef*>(&input[0]);
    stream.avail_in = static_cast<uInt>(count);
    int status = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(&output[0]);
      stream.avail_out = static_cast<uInt>(output.size());
      status = deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR)
        return false;
      produced += output.size() - stream.avail_out;
      // Checked after every deflate call, so the work stops as soon as the running total passes
      // |limit|, often after the first piece.
      if (produced > limit) {
        larger = true;
        return true;
      }
    } while (stream.avail_out == 0 || (end && status != Z_STREAM_END));
  }
  // The whole stream fit within |limit|: equal to the limit counts as not larger, so the patch is
  // then not kept.
  return true;
}

struct PlannedEntry {
  const ManifestFile* file = nullptr;
  bool patch = false;
  std::u16string patch_path;
  uint32_t crc = 0;
};

// Fills |error| with the path on failure, so callers can simply return false.
bool ToNative(const std::u16string& path, NativePath& native, std::string& error) {
  if (ToNativePath(path, native))
    return true;
  error = "cannot name " + WideToUtf8(path);
  return false;
}

}  // namespace

bool MakeZstdPatch(const std::u16string& old_path,
                   const std::u16string& new_path,
                   int level,
                   const std::u16string& patch,
                   uint32_t& crc,
                   uint64_t& size) {
  // The old file is held whole in memory as the prefix. Reading at most old_size + 1 bytes and
  // comparing sizes catches a file that grew or shrank after its size was queried. The SIZE_MAX
  // test keeps that + 1 from overflowing size_t.
  uint64_t old_size = 0;
  std::string old_bytes;
  if (!QueryFileSize(old_path, old_size) || old_size >= SIZE_MAX ||
      !ReadFileToString(old_path, static_cast<size_t>(old_size) + 1, old_bytes) ||
      old_bytes.size() != old_size)
    return false;
  File input = OpenFile(new_path, FileMode::kRead);
  File output = OpenFile(patch, FileMode::kCreate);
  uint64_t new_size = 0;
  if (!input.IsValid() || !output.IsValid() || !input.GetSize(new_size))
    return false;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx)
    return false;
  ZSTD_CCtx* c = cctx.get();
  // Every parameter is set before the first compression call. The pledged size puts the new file's
  // size in the frame header, and the checksum flag ends the frame with a content checksum.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, PatchWindowLog(old_size))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(c, new_size)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(c, old_bytes.data(), old_bytes.size())))
    return false;
  std::string in_buffer(kPiece, '\0');
  std::string out_buffer(ZSTD_CStreamOutSize(), '\0');
  // crc32 with a null buffer gives the initial CRC value; the new file's CRC is computed alongside
  // compression, so it is read only once.
  uint32_t running = static_cast<uint32_t>(crc32(0, nullptr, 0));
  uint64_t read_total = 0;
  bool end = false;
  while (!end) {
    int64_t count = input.Read(&in_buffer[0], in_buffer.size());
    if (count < 0)
      return false;
    end = count == 0;
    read_total += static_cast<uint64_t>(count);
    running = static_cast<uint32_t>(
        crc32(running, reinterpret_cast<const Bytef*>(in_buffer.data()), static_cast<uInt>(count)));
    ZSTD_inBuffer in = {in_buffer.data(), static_cast<size_t>(count), 0};
    // With ZSTD_e_continue the inner loop runs until this piece is consumed. With ZSTD_e_end it
    // runs until the library reports nothing left to flush (left == 0), which completes the frame.
    const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
    while (true) {
      ZSTD_outBuffer out = {&out_buffer[0], out_buffer.size(), 0};
      size_t left = ZSTD_compressStream2(c, &out, &in, mode);
      if (ZSTD_isError(left) || !WriteAll(output, out.dst, out.pos))
        return false;
      if (end ? left == 0 : in.pos == in.size)
        break;
    }
  }
  // A file that changed while it was read would not match what the manifest says of it.
  if (read_total != new_size)
    return false;
  // The outputs are set only on success; on any false return they keep what the caller passed in.
  crc = running;
  size = new_size;
  return output.Close();
}

std::u16string DeltaPackageUrl(const std::u16string& package_url,
                               const std::u16string& delta_name) {
  size_t query = package_url.find_first_of(u"?#");
  std::u16string path = package_url.substr(0, query);
  std::u16string rest = query == std::u16string::npos ? u"" : package_url.substr(query);
  size_t slash = path.rfind(u'/');
  // With no '/' in the path, as in "main.zip", the whole path is replaced by |delta_name|.
  return (slash == std::u16string::npos ? u"" : path.substr(0, slash + 1)) + delta_name + rest;
}

bool WriteDeltaPackage(const ReleaseTree& old_release,
                       const ReleaseTree& new_release,
                       const std::u16string& delta_path,
                       const std::u16string& scratch,
                       DeltaSummary& summary,
                       std::string& error) {
  // The updater finds the old file where the new one goes: the same path, as its system
  // compares names.
  std::map<std::u16string, const ManifestFile*> old_files;
  // Keyed by PathCaseKey; if two old entries share a key, the later one replaces the earlier.
  for (const ManifestFile& file : old_release.manifest.files)
    old_files[PathCaseKey(file.path)] = &file;
  auto find_old = [&](const std::u16string& path) -> const ManifestFile* {
    auto it = old_files.find(PathCaseKey(path));
    // A key match alone is not enough: SameManifestPath must also accept the stored path, or the
    // file counts as new.
    return it != old_files.end() && SameManifestPath(it->second->path, path) ? it->second : nullptr;
  };

  DeltaControl control;
  // The control file names the release the package applies to and the one it produces, by their
  // manifest hashes.
  control.base = old_release.manifest_hash;
  control.target = new_release.manifest_hash;
  summary = DeltaSummary();
  std::vector<PlannedEntry> planned;
  std::map<std::u16string, std::u16string> kept;  // the new release's paths by case key
  for (const ManifestFile& file : new_release.manifest.files) {
    kept[PathCaseKey(file.path)] = file.path;
    const ManifestFile* old = find_old(file.path);
    // A file with the same content hash and mode gets no entry at all. A file whose mode alone
    // changed still gets one, and usually as a patch.
    if (old != nullptr && old->sha256 == file.sha256 && old->mode == file.mode)
      continue;
    PlannedEntry entry;
    entry.file = &file;
    if (old != nullptr) {
      // A patch only when it beats the whole file as the writer would store it.
      std::u16string patch = scratch + u"/patch-" + Utf8ToWide(std::to_string(planned.size()));
      const std::u16string new_path = ManifestFilePath(new_release.folder, file.path);
      const std::u16string old_path = ManifestFilePath(old_release.folder, old->path);
      uint64_t size = 0;
      if (!MakeZstdPatch(old_path, new_path, kFastPatchLevel, patch, entry.crc, size)) {
        error = "cannot make the patch of " + WideToUtf8(file.path);
        return false;
      }
      // The strong level runs only when both files are within kStrongPatchLimit. Both calls
      // describe the same new file, so the second sets the same crc and size.
      if (old->size <= kStrongPatchLimit && file.size <= kStrongPatchLimit) {
        const std::u16string strong = patch + u"-strong";
        if (!MakeZstdPatch(old_path, new_path, kStrongPatchLevel, strong, entry.crc, size)) {
          error = "cannot make the patch of " + WideToUtf8(file.path);
          return false;
        }
        // On a tie the fast patch is kept.
        if (GetFileSizeByPath(strong) < GetFileSizeByPath(patch)) {
          RemoveFile(patch);
          patch = strong;
        } else {
          RemoveFile(strong);
        }
      }
      const uint64_t patch_size = GetFileSizeByPath(patch);
      bool smaller = false;
      // Entries with a stored extension are compared with the file's raw size; others with its
      // deflated size, whose computation stops once it passes the patch size.
      if (zip::IsStoredExtension(WideToUtf8(file.path))) {
        smaller = patch_size < file.size;
      } else if (!DeflatesLargerThan(new_path, patch_size, smaller)) {
        error = "cannot read " + WideToUtf8(new_path);
        return false;
      }
      // In both branches the patch is kept only when it is strictly smaller.
      if (smaller) {
        entry.patch = true;
        entry.patch_path = patch;
        // The control entry records path, old and new content hashes and the new size, so the
        // updater can check the old file before patching.
        control.patches.push_back({file.path, old->sha256, file.sha256, file.size});
      } else {
        RemoveFile(patch);
      }
    }
    (entry.patch ? summary.patches : summary.whole)++;
    planned.push_back(entry);
  }
  // Each old path with no new path under the same key and accepted by SameManifestPath is removed.
  // A rename therefore shows as a removal plus a whole new entry.
  for (const ManifestFile& file : old_release.manifest.files) {
    auto it = kept.find(PathCaseKey(file.path));
    if (it == kept.end() || !SameManifestPath(it->second, file.path))
      control.remove.push_back(file.path);
  }
  summary.removed = control.remove.size();

  const std::u16string control_path = scratch + u"/" + Utf8ToWide(kDeltaControlName);
  const std::u16string manifest_path = scratch + u"/" + kReleaseManifestName;
  std::string control_text = DeltaControlJson(control);
  // The file is closed even after a failed write; success needs both the write and the close.
  auto write_text = [](const std::u16string& path, const std::string& text) {
    File file = OpenFile(path, FileMode::kCreate);
    bool ok = file.IsValid() && file.Write(text.data(), text.size()) == text.size();
    return file.Close() && ok;
  };
  // From here on an early return leaves any patches and these two files in |scratch|, for whoever
  // owns it to remove.
  if (!write_text(control_path, control_text) ||
      !write_text(manifest_path, new_release.manifest_text)) {
    error = "cannot write in the scratch folder " + WideToUtf8(scratch);
    return false;
  }

  NativePath native;
  if (!ToNative(delta_path, native, error))
    return false;
  zip::ZipWriter writer;
  if (!writer.Create(native)) {
    error = "cannot write the delta package " + WideToUtf8(delta_path);
    return false;
  }
  auto add_file = [&](const std::string& name, const std::u16string& source) {
    NativePath native_source;
    if (!ToNative(source, native_source, error))
      return false;
    // A nonzero result from AddFileEntry is an error code, which goes into |error|.
    uint32_t result = writer.AddFileEntry(name, native_source);
    if (result != 0)
      error = "cannot add " + name + " to the delta package (error " + std::to_string(result) + ")";
    return result == 0;
  };
  // The control file first: the updater reads the plan before anything else.
  if (!add_file(kDeltaControlName, control_path))
    return false;
  for (const PlannedEntry& entry : planned) {
    const std::string name = WideToUtf8(entry.file->path);
    if (!entry.patch) {
      if (!add_file(name, ManifestFilePath(new_release.folder, entry.file->path)))
        return false;
      continue;
    }
    // A patch goes in as a raw entry, with the frame bytes as stored data under kZstdPatchMethod.
    // Its CRC and uncompressed size describe the new file, not the frame, so the decoded result
    // can be checked.
    File data = OpenFile(entry.patch_path, FileMode::kRead);
    zip::ZipWriter::RawEntry raw;
    raw.name = name;
    raw.method = kZstdPatchMethod;
    raw.crc = entry.crc;
    raw.uncompressed_size = entry.file->size;
    // Only a mode of exactly 0755 marks the entry executable.
    raw.executable = entry.file->mode == 0755;
    // An unopenable patch file yields kSourceUnreadable without calling the writer.
    uint32_t result = data.IsValid() ? writer.AddRawEntry(raw, data) : zip::kSourceUnreadable;
    data.Close();
    // The patch file is removed whether or not adding it succeeded.
    RemoveFile(entry.patch_path);
    if (result != 0) {
      error = "cannot add the patch of " + name + " (error " + std::to_string(result) + ")";
      return false;
    }
  }
  // The manifest last: an interrupted delta never leaves the new manifest over old files.
  if (!add_file(WideToUtf8(kReleaseManifestName), manifest_path))
    return false;
  if (writer.CloseArchive() != 0) {
    error = "cannot finish the delta package " + WideToUtf8(delta_path);
    return false;
  }
  // The scratch copies are removed only after the archive closed successfully.
  RemoveFile(control_path);
  RemoveFile(manifest_path);
  return true;
}

}  // namespace halvex
