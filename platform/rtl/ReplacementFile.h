// A file that replaces an earlier one only once it is whole, and what goes with it: following
// links to the file they name, keeping a file's mode and group, syncing a folder.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace rtl {

// The name a symbolic link stands for: links followed one after another (a relative one from its
// own folder) up to a name that is no link, a file or a name still free that a link waits on (a
// link to a database on a shared folder not made yet). The name itself when it is no link. Empty,
// with errno set, when a link cannot be read or links go round (ELOOP past 40 of them).
std::string NomeAtravesDosLinks(const std::string& name);

// Gives a new file, open as `fd`, that is to take the place of another (`old`, as stat gave it)
// that file's permission bits and, where the writer may give it, its group, so that a file the
// users of a group share stays theirs and a private one stays private. A group the writer is no
// member of is left as the new file has it. False (errno set) when the bits cannot be given.
bool KeepModeAndGroup(int fd, const struct stat& old);

// Makes the entries of the folder that holds `file` durable: a file renamed or made there is
// still under its name after a power cut. False (errno set) when the folder's sync fails; a file
// system that cannot sync folders, or a folder this user may not open, counts as done.
bool SyncFolderOf(const std::string& file);

// A file written whole or not at all. Its writer writes through Descriptor() (or Write): a new
// file made beside the target (in the same folder, named after it), which Commit makes durable
// and renames over the target; dropped without Commit (a write failed, an exception left the
// writer), the new file is removed and an earlier file of the target's name stays as it was. The
// new file stays open from Create to Commit and is never opened again by its name, so that a link
// put under that name meanwhile (the folder may be shared) is not written through; Commit refuses
// (ESTALE) when the name no longer holds the file written. Path() names the new file for a writer
// that can only be given a name (it then opens that name itself).
// The new file takes the mode and group of the file it replaces (KeepModeAndGroup; a new name:
// 0666 less the umask, as a plain create). A target that exists and is not a regular file (a
// device, a pipe, a folder) cannot be replaced: Path() is then the target itself, Descriptor()
// opens it for writing and Commit does nothing more than close it; so it is for an existing file
// in a folder that refuses new files to its writer.
// A target that is a symbolic link: with TTargetLink::Follow (a name the user chose) the file it
// names is replaced, not the link; with TTargetLink::Replace (a name in a folder others may
// write to) the link itself is replaced by the file and nothing is written where it points,
// and a pipe, a device or a folder under the name is refused (EINVAL) rather than written to.
// Nothing here raises; failures give false (or -1) and LastError().
enum class TTargetLink { Follow, Replace };

class TReplacementFile {
 public:
  explicit TReplacementFile(std::string target, TTargetLink link = TTargetLink::Follow);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Makes the new, empty file. False (errno in LastError) when it cannot be made: a missing
  // folder, a file taken for a folder, no permission.
  bool Create();
  // The name of what is written; valid after Create.
  const std::string& Path() const { return path_; }
  // The open file to write, owned by this object (not to be closed by the caller); valid after
  // Create. -1 (errno in LastError) when a target written in place cannot be opened.
  int Descriptor();
  // Writes all the bytes through Descriptor(). False (errno in LastError) when that fails.
  bool Write(std::string_view bytes);
  // Syncs the new file, moves it over the target and syncs the folder, so that the new name
  // survives a power cut. False (errno in LastError) when that fails; the new file is then
  // removed (a failure of the folder's sync comes after the move: the target is then the new
  // file, only not yet durable).
  bool Commit();
  int LastError() const { return error_; }

 private:
  std::string target_;
  TTargetLink link_;
  std::string path_;
  int fd_ = -1;
  bool replacing_ = false;  // path_ is a new file of our own, not the target
  int error_ = 0;
};

}  // namespace rtl
