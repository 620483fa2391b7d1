/*
 * Stores the signing key's seed as two lines of text, a fixed kind line followed by the seed in
 * base64, in a file that only its owner may access, and reads it back. WriteSecretKeyFile either
 * creates the file directly, failing when the name exists, or writes a fresh owner-only file
 * beside it and renames that file over the old one. ReadSecretKeyFile limits how much it reads,
 * drops each CR that comes before an LF, checks the kind line and decodes the second line into the
 * key.
 */
#include "halvex-pack/secret_key_file.h"

#include "common/file_util.h"
#include "common/strings.h"

namespace halvex {

namespace {

constexpr char kFirstLine[] = "halvex-release-secret-key-v1";
constexpr char16_t kTemporarySuffix[] = u".new";
// The read asks for one byte more than this, so a longer file is seen as too long instead of being
// cut to fit.
constexpr size_t kLongestKeyFile = 256;

// Writes the key file's text to a new owner-only file.
bool WriteNewKeyFile(const std::u16string& path, const std::string& text, std::string& error) {
  File file = CreateOwnerOnlyFile(path);
  if (!file.IsValid()) {
    error = "cannot create " + WideToUtf8(path) + " (error " + std::to_string(LastErrorCode()) +
            "); it may exist already";
    return false;
  }
  // Both the write and the flush are tried, and Close runs either way. A file that was not fully
  // written is removed, so no partial key remains under the name.
  bool ok = file.Write(text.data(), text.size()) == text.size() && file.Flush();
  if (!file.Close() || !ok) {
    RemoveFile(path);
    error = "cannot write " + WideToUtf8(path);
    return false;
  }
  return true;
}

}  // namespace

bool WriteSecretKeyFile(const std::u16string& path,
                        const ReleaseSecretKey& secret,
                        bool replace,
                        std::string& error) {
  std::string text = std::string(kFirstLine) + "\n" + ToBase64(secret.data(), secret.size()) + "\n";
  if (!replace)
    return WriteNewKeyFile(path, text, error);
  std::u16string temporary = path + kTemporarySuffix;
  // Removed first because the create step refuses a name that already exists.
  RemoveFile(temporary);  // what an interrupted run left
  if (!WriteNewKeyFile(temporary, text, error))
    return false;
  NativePath from, to;
  if (!ToNativePath(temporary, from) || !ToNativePath(path, to) || !ReplaceByRename(from, to)) {
    RemoveFile(temporary);
    error =
        "cannot replace " + WideToUtf8(path) + " (error " + std::to_string(LastErrorCode()) + ")";
    return false;
  }
  return true;
}

bool ReadSecretKeyFile(const std::u16string& path, ReleaseSecretKey& secret, std::string& error) {
  std::string text;
  if (!ReadFileToString(path, kLongestKeyFile + 1, text)) {
    error = "cannot read the secret key " + WideToUtf8(path);
    return false;
  }
  // Either line end, as an editor on either system may have left it.
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR stays in the text.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      lines.push_back(text[i]);
  }
  text.swap(lines);
  std::string expected_start = std::string(kFirstLine) + "\n";
  // The size is checked after the CRs are dropped, so a CRLF file read as 257 bytes can shrink to
  // 255 and pass.
  bool ok =
      text.size() <= kLongestKeyFile && text.compare(0, expected_start.size(), expected_start) == 0;
  if (ok) {
    std::string line = text.substr(expected_start.size());
    // One trailing LF is removed. Any further line end or text after the base64 line is passed on
    // to FromBase64.
    if (!line.empty() && line.back() == '\n')
      line.pop_back();
    ok = FromBase64(line, secret.data(), secret.size());
  }
  if (!ok)
    error = WideToUtf8(path) + " is not a secret key of halvex-pack keygen";
  return ok;
}

}  // namespace halvex
