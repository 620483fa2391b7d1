#include "halvex-pack/secret_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace halvex {

File CreateOwnerOnlyFile(const std::u16string& path) {
  NativePath native;
  if (!ToNativePath(path, native))
    return File();
  // A new file only (a link planted at the name is not followed either), and its mode set
  // explicitly: the umask could only narrow it, but the key's mode is not left to chance.
  File file(open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.IsValid() && fchmod(file.Get(), 0600) != 0)
    return File();
  return file;
}

}  // namespace halvex
