#pragma once

// Work below an installation folder that never passes through a symbolic link, a junction or
// any other reparse point below it. A Folder is an open handle on one folder; every operation
// takes a single name inside it, and a child folder is only ever reached from its parent's
// handle with links refused (Linux: openat with O_NOFOLLOW | O_DIRECTORY; Windows: each level
// opened as itself, FILE_FLAG_OPEN_REPARSE_POINT, and refused when it carries
// FILE_ATTRIBUTE_REPARSE_POINT). A link found where a name is asked for is the link itself:
// it can be inspected, removed or replaced by a rename, never read, written or walked into.
//
// On Windows the calls below the handle still name paths, so each open level is held without
// delete sharing: nobody can rename it away or put a junction in its place while it is held.
//
// Modes: on Linux what is created here gets exactly the permissions asked for (set again on
// the open handle after creation, so the inherited umask can neither narrow nor widen them).
// On Windows new files and folders take the ACL they inherit from the folder they are made in.
//
// A Folder is a shared handle: copies refer to the same open folder, which closes with the
// last copy. Copies may be used from several threads; the folder on disk is not locked.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file.h"

namespace halvex {

// What a name in a folder is, as itself (a link is never judged by what it points to).
enum class EntryKind {
  kMissing,
  kFile,    // a regular file
  kFolder,  // a real folder
  kLink,    // a symbolic link, junction or other reparse point
  kOther,   // a device, FIFO, socket, or something we may not look at
};

class Folder {
 public:
  struct Entry {
    NativePath name;
    EntryKind kind = EntryKind::kOther;
  };

  Folder();
  ~Folder();
  Folder(const Folder&);
  Folder& operator=(const Folder&);
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;

  // Opens the folder |path| names, following links on the way and at its end: the caller's
  // own folder is trusted however it is reached (an installation below a linked home folder).
  // Invalid when it is missing or not a folder.
  static Folder Open(const std::u16string& path);
  static Folder OpenNative(const NativePath& path);

  bool IsValid() const;
  // The path the folder was reached by, for messages and for the path-based Windows calls.
  const NativePath& path() const;
  // The open handle (a descriptor on Linux, a HANDLE on Windows).
  NativeHandle handle() const;

  // The child folder |name|; invalid when it is missing, a link or not a folder.
  Folder Child(const NativePath& name) const;
  // Makes the child folder |name| (kFolderPermissions on Linux); true when this call made it.
  bool MakeChild(const NativePath& name) const;

  // What |name| is. For a regular file on Linux |permissions| (when given) receives its mode
  // bits (0 otherwise, and always 0 on Windows).
  EntryKind Inspect(const NativePath& name, uint32_t* permissions = nullptr) const;

  // Opens the regular file |name| for reading; invalid for a link, a folder or anything else.
  File OpenForReading(const NativePath& name) const;
  // Creates the file |name| for writing where nothing has that name (a link there counts as
  // something), with exactly |permissions| on Linux.
  File CreateNew(const NativePath& name, uint32_t permissions) const;

  // Removes the file or link |name| (a link goes, what it points to stays); never a folder.
  // True when nothing has the name afterwards, including when nothing had it.
  bool Remove(const NativePath& name) const;
  // Removes the empty folder |name|; false for a link, a file or a folder that holds anything.
  bool RemoveEmptyFolder(const NativePath& name) const;
  // Renames |from| in this folder to |to| in |to_folder|. With |replace| whatever has the name
  // |to| is replaced in one step (a link there is replaced itself); without, nothing is
  // renamed when something has it.
  bool Rename(const NativePath& from,
              const Folder& to_folder,
              const NativePath& to,
              bool replace) const;

  // The entries in the order the system lists them, without "." and "..".
  bool List(std::vector<Entry>& entries) const;

 private:
  struct State;
  explicit Folder(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The folder |relative| names below |root|, reached level by level with Folder::Child ('/'
// and '\' between levels; empty and "." components stay where they are). With |create|
// missing levels are made (MakeChild). Invalid when a level is a link, a file or missing, or
// when a component climbs ("..", and the dotted forms Windows trims to it).
Folder OpenFolderBelow(const Folder& root, const std::u16string& relative, bool create);

// Splits |relative| into its parent folder (as OpenFolderBelow takes it) and its last
// component in the platform's form. False when there is no last component or it cannot name
// a file (empty, ".", "..", a NUL).
bool SplitLastComponent(const std::u16string& relative, std::u16string& parent, NativePath& name);

// Whether |path| is |folder|, a separator and then |relative| ('\' and '/' alike; |relative|
// may be empty). Only the spelling is compared: RelativeDepth tells where |relative| leads.
bool RelativeBelow(const std::u16string& folder,
                   const std::u16string& path,
                   std::u16string& relative);

}  // namespace halvex
