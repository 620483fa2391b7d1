/*
 * Command-line release tool that hands "keygen" to RunKeygen and otherwise packs a release. It
 * builds the release manifest, zips the release folder's top-level entries with that manifest
 * last, and prints or writes a JSON update descriptor carrying the package's size and SHA-256. The
 * order of steps puts failures before writing where it can: the signing key is read first, and
 * every --previous release is opened and checked against its manifest before the package is made.
 * Each earlier release then gets a delta package from WriteDeltaPackage beside the output, listed
 * in the descriptor, and signing comes after all of them. A ScratchFolder holds the extracted old
 * releases, the manifest copy and the patches, and --installation adds a backup list made by
 * SuggestBackupList and BackupListBytes.
 */
#include "halvex-pack/release_pack.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/file.h"
#include "common/file_util.h"
#include "common/folder.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "halvex-pack/delta_pack.h"
#include "halvex-pack/release_tree.h"
#include "halvex-pack/secret_key_file.h"
#include "release/delta_control.h"
#include "release/release_manifest.h"
#include "release/release_signature.h"
#include "zip/archive_entry.h"
#include "zip/zip_file.h"

namespace halvex {

namespace {

const char kUsage[] =
    "usage: halvex-pack --release FOLDER --url URL [--output FILE] [--descriptor FILE]\n"
    "                   [--name TEXT] [--version TEXT] [--description TEXT] [--build TEXT]\n"
    "                   [--id NUMBER] [--force] [--installation FOLDER --backup-list FILE]\n"
    "                   [--sign SECRET-KEY-FILE] [--previous OLD]...\n"
    "       halvex-pack keygen --secret-key FILE [--force]\n"
    "\n"
    "Packs the release folder into FILE (default main.zip) for the updater, and prints the\n"
    "update descriptor (or writes it to --descriptor). With --installation, also writes the\n"
    "backup list (updater.bin) naming the files of the release that installation already has.\n"
    "With --sign, the descriptor carries the release's signature by that key.\n"
    "\n"
    "Every package carries release-manifest.json, the list of the release's files. Each\n"
    "--previous OLD (an earlier package made by this tool, or a folder holding an earlier\n"
    "release with its release-manifest.json, such as an installation) also gets a delta\n"
    "package beside FILE (main.zip -> main-delta-<base>.zip): only what changed since OLD,\n"
    "as zstd patches where they are smaller. The descriptor lists them under \"deltas\".\n"
    "\n"
    "keygen writes a new secret signing key to FILE, readable by its owner only (an existing\n"
    "file only with --force), and prints its public key: the line an updater built with\n"
    "HALVEX_RELEASE_KEYS trusts.\n";

// Errors and warnings go to stderr, so stdout carries only the descriptor, the usage text or a
// public key.
void Fail(const std::string& message) {
  std::fprintf(stderr, "halvex-pack: %s\n", message.c_str());
}

// The file is closed even after a failed write; success needs both the write and the close.
bool WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  File file = OpenFile(path, FileMode::kCreate);
  if (!file.IsValid())
    return false;
  bool ok = file.Write(bytes.data(), bytes.size()) == bytes.size();
  return file.Close() && ok;
}

// halvex-pack keygen --secret-key FILE [--force]
int RunKeygen(const std::vector<std::u16string>& args) {
  std::u16string key_path;
  bool replace = false;
  // Exit codes: 2 for a usage error, 1 when the key cannot be made or written, 0 with the public
  // key printed on stdout. A repeated --secret-key keeps the last value.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = WideToUtf8(args[i]);
    if (arg == "--force") {
      replace = true;
    } else if (arg == "--secret-key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else {
      Fail(arg == "--secret-key" ? "--secret-key needs a value" : "unknown argument " + arg);
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (key_path.empty()) {
    Fail("missing --secret-key FILE");
    return 2;
  }
  ReleaseSecretKey secret;
  std::string error;
  if (!GenerateReleaseSecretKey(secret)) {
    Fail("no random source for a new key");
    return 1;
  }
  // Without --force an existing key file is not replaced, so the message suggests --force only
  // when it was not given.
  if (!WriteSecretKeyFile(key_path, secret, replace, error)) {
    Fail(error + (replace ? "" : " (--force replaces an existing key)"));
    return 1;
  }
  ReleasePublicKey public_key = PublicKeyOf(secret);
  std::printf("%s\n", ToBase64(public_key.data(), public_key.size()).c_str());
  return 0;
}

// An earlier release named by --previous, with its content on disk: a folder holding its
// manifest (an installation, an unpacked package), or a package made by this tool, whose
// manifest entry is read and which is extracted into |scratch|. Either way every file the
// manifest lists is checked first: a delta made against files that are not the release would
// fail on every installation it is meant for.
bool OpenPreviousRelease(const std::u16string& previous,
                         const std::u16string& scratch,
                         ReleaseTree& tree,
                         std::string& error) {
  const std::string shown = WideToUtf8(previous);
  std::string text;
  // A path that opens as a folder is taken as an unpacked release; anything else is tried as a
  // package.
  if (Folder::Open(previous).IsValid()) {
    // Reading up to kMaxManifestBytes + 1 and testing the size rejects a manifest that is too
    // large instead of parsing a cut-off prefix.
    if (!ReadFileToString(ReleaseManifestPathFor(previous), kMaxManifestBytes + 1, text) ||
        text.size() > kMaxManifestBytes || !ParseReleaseManifest(text, tree.manifest)) {
      error = "the folder " + shown + " holds no readable release-manifest.json";
      return false;
    }
    tree.folder = previous;
  } else {
    File archive = OpenFile(previous, FileMode::kRead);
    if (!archive.IsValid()) {
      error = "cannot read " + shown;
      return false;
    }
    // The manifest entry is read and parsed before extraction, so an archive without one fails
    // before anything is written to |scratch|.
    if (zip::ReadArchiveEntry(archive, WideToUtf8(kReleaseManifestName), kMaxManifestBytes, text) !=
            zip::EntryReadResult::kRead ||
        !ParseReleaseManifest(text, tree.manifest)) {
      error = shown + " is not a package with a release manifest (packed by an older " +
              "halvex-pack?)";
      return false;
    }
    CZipFile zip;
    // The whole package is extracted, giving WriteDeltaPackage the old files on disk to patch
    // against.
    if (!CreateFolder(scratch) || !zip.Unzip(archive, scratch, nullptr)) {
      error = "cannot extract " + shown;
      return false;
    }
    tree.folder = scratch;
  }
  tree.manifest_text = text;
  tree.manifest_hash = ManifestHash(text);
  // The hash is taken over the exact manifest text; an empty hash counts as failure, and
  // CheckTreeAgainstManifest then checks every listed file.
  return !tree.manifest_hash.empty() && CheckTreeAgainstManifest(tree.folder, tree.manifest, error);
}

// The tool's scratch folder beside the package, gone however the tool ends.
class ScratchFolder {
 public:
  // Made only in an existing folder: the package's folder is the caller's to make.
  explicit ScratchFolder(const std::u16string& path) : path_(path) {
    // Removing any leftover tree first means files from an earlier interrupted run cannot mix with
    // this run's extractions and patches.
    RemoveScratchTree(path_);
    std::u16string parent = GetFolderPart(path_);
    NativePath leaf;
    // Only the last component is created, in the parent or in "." when the path has none, so
    // "main.zip-scratch" is made in the current folder.
    ready_ = ToNativePath(GetFileNamePart(path_), leaf) &&
             Folder::Open(parent.empty() ? u"." : parent).MakeChild(leaf);
  }
  // Deleted copying means only one object removes the tree, which happens on every return of its
  // owner, failures included.
  ~ScratchFolder() { RemoveScratchTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ready() const { return ready_; }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
  bool ready_ = false;
};

// Worked example: "out/main.zip" with "main-delta-x.zip" gives "out", the separator and the name;
// a bare "main.zip" gives the name alone.
std::u16string Sibling(const std::u16string& path, const std::u16string& name) {
  std::u16string folder = GetFolderPart(path);
  return folder.empty() ? name : folder + kPathSeparator + name;
}

}  // namespace

bool ListReleaseEntries(const std::u16string& release_folder, std::vector<std::u16string>& paths,
                        std::string& error) {
  // Only the folder's top-level entries are listed, and their paths are appended to |paths|, which
  // is not cleared first.
  std::vector<FolderEntry> entries;
  if (!ListFolder(release_folder, entries)) {
    error = "cannot read the release folder " + WideToUtf8(release_folder);
    return false;
  }
  if (entries.empty()) {
    error = "the release folder " + WideToUtf8(release_folder) + " is empty";
    return false;
  }
  // Sorting by name makes the package's entry order independent of the order the folder is listed
  // in.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& e : entries)
    paths.push_back(release_folder + kPathSeparator + e.name);
  return true;
}

std::string DescriptorJson(const UpdateDescriptor& d) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  auto text = [&](const char* key, const std::u16string& value) {
    writer.Key(key);
    std::string utf8 = WideToUtf8(value);
    writer.String(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()));
  };
  writer.StartObject();
  text("name", d.name);
  text("version", d.version);
  text("description", d.description);
  text("build", d.build);
  text("file_url", d.file_url);
  writer.Key("is_force");
  writer.Bool(d.is_force);
  // The size is stored as int32 holding the bits of a uint32; the cast restores the unsigned
  // value, so a 3 GiB package is written as 3221225472, not as a negative number.
  writer.Key("size");
  writer.Uint(static_cast<uint32_t>(d.size));
  writer.Key("id");
  writer.Int(d.id);
  // Optional keys appear only when nonempty, and every key keeps a fixed order.
  if (!d.sha256.empty())
    text("sha256", d.sha256);
  if (!d.signature.empty())
    text("signature", d.signature);
  if (!d.deltas.empty()) {
    writer.Key("deltas");
    writer.StartArray();
    for (const DeltaPackage& delta : d.deltas) {
      writer.StartObject();
      text("base", delta.base);
      text("file_url", delta.file_url);
      writer.Key("size");
      // Same int32-to-uint32 round trip as the package size.
      writer.Uint(static_cast<uint32_t>(delta.size));
      text("sha256", delta.sha256);
      writer.EndObject();
    }
    writer.EndArray();
  }
  if (!d.deltas_signature.empty())
    text("deltas_signature", d.deltas_signature);
  writer.EndObject();
  return buffer.GetString();
}

namespace {

// The updater reads a backup list in pieces of at most this many bytes per line.
constexpr size_t kLongestListLine = 259;

bool FitsOneBytePerCharacter(const std::u16string& name) {
  // An empty name counts as fitting.
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c <= 0xFF; });
}

// A line as the list file holds it: one byte per character when every character fits one,
// else UTF-8.
std::string ListLineBytes(const std::u16string& line) {
  if (!FitsOneBytePerCharacter(line))
    return WideToUtf8(line);
  // Each UTF-16 unit becomes one byte of the same value: U+00E9 becomes the byte 0xE9. A name with
  // any character above 0xFF is written whole as UTF-8 instead.
  std::string bytes;
  for (char16_t c : line)
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  return bytes;
}

}  // namespace

std::vector<std::u16string> SuggestBackupList(const std::u16string& release_folder,
                                              const std::u16string& installation_folder,
                                              std::vector<std::u16string>& skipped) {
  std::vector<FolderEntry> release, installed;
  // Listing failures are ignored here and give an empty list; RunReleaseTool lists the
  // installation itself first to catch that case.
  ListFolder(release_folder, release);
  ListFolder(installation_folder, installed);
  // Names are matched exactly and at the top level only.
  std::map<std::u16string, bool> present;
  for (const FolderEntry& e : installed)
    present[e.name] = true;
  std::vector<std::u16string> lines;
  for (const FolderEntry& e : release) {
    if (!present.count(e.name))
      continue;  // a new file: nothing to save, and a restore leaves it alone anyway
    // The updater reads each byte as a character first and takes a line as UTF-8 only when
    // that names nothing. A name written as UTF-8 must therefore survive the trip, fit one
    // piece of a line, and not read byte by byte as another name the installation has.
    std::string bytes = ListLineBytes(e.name);
    // The limit applies to the bytes of the line, so a UTF-8 name can exceed it while having fewer
    // characters.
    bool fits = bytes.size() <= kLongestListLine;
    if (fits && !FitsOneBytePerCharacter(e.name)) {
      // Built from char, each byte from 0x80 up may arrive as a large unit where char is signed;
      // masking to unsigned char gives the byte-by-byte reading.
      std::u16string one_byte_reading(bytes.begin(), bytes.end());
      for (char16_t& c : one_byte_reading)
        c = static_cast<char16_t>(static_cast<unsigned char>(c));
      // A name is skipped when its UTF-8 does not convert back to it, or when its byte-by-byte
      // reading is another name the installation has.
      fits = Utf8ToWide(bytes) == e.name && !present.count(one_byte_reading);
    }
    (fits ? lines : skipped).push_back(e.name);
  }
  // Both lists are sorted, so the output does not depend on listing order.
  std::sort(lines.begin(), lines.end());
  std::sort(skipped.begin(), skipped.end());
  return lines;
}

std::string BackupListBytes(const std::vector<std::u16string>& lines) {
  std::string bytes;
  // Every line ends in CRLF; an empty list gives an empty file.
  for (const std::u16string& line : lines)
    bytes += ListLineBytes(line) + "\r\n";
  return bytes;
}

int RunReleaseTool(const std::vector<std::u16string>& args) {
  // keygen is recognised only as the first argument.
  if (!args.empty() && args[0] == u"keygen")
    return RunKeygen(std::vector<std::u16string>(args.begin() + 1, args.end()));
  std::map<std::string, std::u16string> options;
  std::vector<std::u16string> previous;
  bool force = false;
  // --help anywhere prints the usage and exits 0 at once. --force is the only flag; every other
  // option takes the next argument as its value, even one beginning with "--". A repeated option
  // keeps its last value, while each --previous is collected.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = WideToUtf8(args[i]);
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--force") {
      force = true;
      continue;
    }
    static const char* kValued[] = {"--release", "--url",          "--output",      "--descriptor",
                                    "--name",    "--version",      "--description", "--build",
                                    "--id",      "--installation", "--backup-list", "--sign",
                                    "--previous"};
    if (std::find_if(std::begin(kValued), std::end(kValued),
                     [&](const char* k) { return arg == k; }) == std::end(kValued)) {
      Fail("unknown argument " + arg);
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (i + 1 >= args.size()) {
      Fail(arg + " needs a value");
      return 2;
    }
    if (arg == "--previous")
      previous.push_back(args[++i]);
    else
      options[arg] = args[++i];
  }
  // operator[] inserts empty values for absent options, so checks below test emptiness, while
  // --sign is tested with count.
  if (options["--release"].empty()) {
    Fail("missing --release FOLDER");
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options["--url"].empty()) {
    Fail("missing --url: the updater needs the address the package will be served from");
    return 2;
  }
  // Both options or neither: each needs the other.
  if (options["--installation"].empty() != options["--backup-list"].empty()) {
    Fail("--installation and --backup-list go together");
    return 2;
  }
  std::u16string output = options["--output"].empty() ? u"main.zip" : options["--output"];
  // The key is read before anything is written: a release that should be signed is never
  // left packed but unsigned.
  ReleaseSecretKey secret;
  const bool sign = options.count("--sign") != 0;
  if (sign) {
    std::string error;
    if (!ReadSecretKeyFile(options["--sign"], secret, error)) {
      Fail(error);
      return 1;
    }
  }

  std::vector<std::u16string> entries;
  std::string error;
  if (!ListReleaseEntries(options["--release"], entries, error)) {
    Fail(error);
    return 1;
  }
  ReleaseTree release;
  release.folder = options["--release"];
  // atoi gives 0 for a missing or non-numeric --id.
  const int32_t id = std::atoi(WideToUtf8(options["--id"]).c_str());
  if (!BuildReleaseManifest(release.folder, id, release.manifest, error)) {
    Fail(error);
    return 1;
  }
  // The manifest text is serialized once. Its hash is taken over that exact text, which is the
  // text packed and passed on to WriteDeltaPackage.
  release.manifest_text = ManifestJson(release.manifest);
  release.manifest_hash = ManifestHash(release.manifest_text);

  // The scratch folder sits beside the output ("out/main.zip" gives "out/main.zip-scratch"), and
  // its destructor removes it on every return below.
  ScratchFolder scratch(output + u"-scratch");
  if (!scratch.ready()) {
    Fail("cannot make the scratch folder " + WideToUtf8(scratch.path()));
    return 1;
  }
  // Every earlier release is read and checked before anything is written.
  std::vector<ReleaseTree> earlier(previous.size());
  for (size_t i = 0; i < previous.size(); ++i) {
    // Each earlier package is extracted under its own index, so several --previous packages never
    // share a folder.
    std::u16string unpacked = scratch.path() + u"/old-" + Utf8ToWide(std::to_string(i));
    if (!OpenPreviousRelease(previous[i], unpacked, earlier[i], error)) {
      Fail("--previous " + WideToUtf8(previous[i]) + ": " + error);
      return 1;
    }
  }

  // The package: the release's top-level entries as always, its own manifest in place of one
  // the folder may hold, and that manifest last, so a cut-off extraction never leaves it over
  // files of the release before.
  const std::u16string manifest_file = scratch.path() + u"/" + kReleaseManifestName;
  // Any release-manifest.json at the top of the release folder is dropped by SameManifestPath on
  // its name and replaced by the scratch copy appended last.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::u16string& path) {
                                 return SameManifestPath(GetFileNamePart(path),
                                                         kReleaseManifestName);
                               }),
                entries.end());
  entries.push_back(manifest_file);
  CZipFile zip;
  if (!WriteWholeFile(manifest_file, release.manifest_text) || !zip.Zip(entries, output) ||
      !FileExists(output)) {
    Fail("cannot write the package " + WideToUtf8(output));
    return 1;
  }
  uint64_t size = GetFileSizeByPath(output);
  // The descriptor's size field holds 32 bits, so 0xFFFFFFFF bytes is the largest package it can
  // describe.
  if (size > 0xFFFFFFFFull) {
    Fail("the package is 4 GiB or larger; the updater's descriptor cannot describe it");
    return 1;
  }

  UpdateDescriptor d;
  d.name = options["--name"];
  d.version = options["--version"];
  d.description = options["--description"];
  d.build = options["--build"];
  d.file_url = options["--url"];
  d.is_force = force;
  d.size = static_cast<int32_t>(static_cast<uint32_t>(size));
  d.id = id;
  d.sha256 = Utf8ToWide(Sha256FileHex(output));
  if (d.sha256.empty()) {
    Fail("cannot read back the package " + WideToUtf8(output));
    return 1;
  }
  for (const ReleaseTree& old : earlier) {
    // The delta's name comes from the output's file name and the old manifest's hash, and Sibling
    // places it in the output's folder.
    const std::u16string name = DeltaPackageName(GetFileNamePart(output), old.manifest_hash);
    bool known = std::any_of(d.deltas.begin(), d.deltas.end(), [&](const DeltaPackage& p) {
      return p.base == Utf8ToWide(old.manifest_hash);
    });
    // A base equal to this release or already given yields only a warning; the exit status stays
    // 0.
    if (old.manifest_hash == release.manifest_hash || known) {
      Fail("warning: no delta from " + WideToUtf8(old.folder) +
           (known ? ": the same release was given before" : ": it is this very release"));
      continue;
    }
    const std::u16string path = Sibling(output, name);
    DeltaSummary summary;
    if (!WriteDeltaPackage(old, release, path, scratch.path(), summary, error)) {
      Fail(error);
      return 1;
    }
    DeltaPackage delta;
    delta.base = Utf8ToWide(old.manifest_hash);
    delta.file_url = DeltaPackageUrl(d.file_url, name);
    uint64_t delta_size = GetFileSizeByPath(path);
    delta.size = static_cast<int32_t>(static_cast<uint32_t>(delta_size));
    delta.sha256 = Utf8ToWide(Sha256FileHex(path));
    // A delta of 4 GiB or more, or one that cannot be read back for hashing, is fatal like a
    // package that cannot be described.
    if (delta_size > 0xFFFFFFFFull || delta.sha256.empty()) {
      Fail("cannot describe the delta package " + WideToUtf8(path));
      return 1;
    }
    std::fprintf(stderr, "halvex-pack: %s: %lu patches, %lu whole files, %lu removed, %lu bytes\n",
                 WideToUtf8(path).c_str(), static_cast<unsigned long>(summary.patches),
                 static_cast<unsigned long>(summary.whole),
                 static_cast<unsigned long>(summary.removed),
                 static_cast<unsigned long>(delta_size));
    d.deltas.push_back(std::move(delta));
  }
  // Signing comes after every delta was appended, so SignRelease receives them in the descriptor.
  if (sign && !SignRelease(d, secret)) {
    Fail("cannot sign the release: its texts must be Unicode");
    return 1;
  }
  std::string json = DescriptorJson(d);
  if (options["--descriptor"].empty()) {
    std::printf("%s\n", json.c_str());
  } else if (!WriteWholeFile(options["--descriptor"], json + "\n")) {
    Fail("cannot write the descriptor " + WideToUtf8(options["--descriptor"]));
    return 1;
  }

  if (!options["--installation"].empty()) {
    // Listed here because SuggestBackupList ignores listing failures; without this an unreadable
    // installation would give an empty list.
    std::vector<FolderEntry> probe;
    if (!ListFolder(options["--installation"], probe)) {
      Fail("cannot read the installation folder " + WideToUtf8(options["--installation"]));
      return 1;
    }
    std::vector<std::u16string> skipped;
    std::vector<std::u16string> lines =
        SuggestBackupList(options["--release"], options["--installation"], skipped);
    // Skipped names only produce warnings; the list is still written without them.
    for (const std::u16string& name : skipped)
      Fail("warning: " + WideToUtf8(name) +
           " cannot be written to a backup list the updater reads back as that name; it is not"
           " listed (an update still backs it up when its package replaces it)");
    if (!WriteWholeFile(options["--backup-list"], BackupListBytes(lines))) {
      Fail("cannot write the backup list " + WideToUtf8(options["--backup-list"]));
      return 1;
    }
  }
  return 0;
}

}  // namespace halvex
