// Small file operations: folders, listing by mask, writing byte strings and appending log lines,
// and files that replace an earlier one only once they are whole.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/rtl/StringList.h"

namespace files {

// The path trimmed, with the separator appended when it is not empty and lacks one.
std::string CaminhoComBarra(std::string_view path);

// Folder of the running executable, with separator.
std::string PastaDoAplicativo();

// Makes the folder and the missing ones above it; nothing for an empty name or a folder that
// exists. Raises rtl::EInOutError naming the folder and the cause when it cannot be made.
void CriarPasta(const std::string& pasta);

// Empties the list, then adds the names of the files and folders that match the mask ("*" and
// "?", letter case ignored, "*.*" for everything), "." and ".." skipped, in name order. The mask
// may start with a folder; with `withFolder` each name is prefixed by that folder part.
// A folder that cannot be read gives an empty list.
void ListarArquivos(std::string_view mask, rtl::TStringList& list, bool withFolder = false);

// True when at least one entry matches the mask.
bool ExisteArquivoPorMascara(std::string_view mask);

// Writes the bytes to the file, appending to it or replacing it, with CR LF after them on
// request and, on request, creating the missing folders first. Nothing happens for an empty name
// or an empty byte string. While the file is written no other writer may open it (a second one
// fails). Raises rtl::EInOutError when the folder or the file cannot be created or written.
void EscreverArquivo(const std::string& fileName, std::string_view bytes, bool append = false,
                     bool addLineBreak = false, bool createFolder = false);

// Replaces the file with the bytes.
void SobrescreverArquivo(const std::string& fileName, std::string_view bytes);

// Writes the bytes to a file made new under the name. Whatever already stands there (a file, a
// link to anywhere, a pipe) is refused, not written through nor followed, so that a name freed
// just before cannot be taken over meanwhile. Raises rtl::EInOutError "Cannot create file" or
// "Cannot write file" with the name and the cause; a file that could not be written whole stays
// for the caller to remove.
void WriteNewFile(const std::string& fileName, std::string_view bytes);

// Appends the bytes and CR LF to the log file, with control and non-ASCII bytes named first on
// request. Nothing for an empty file name. Never raises: a log line that cannot be written (a
// missing folder, a file in use) is dropped rather than failing the operation being logged.
void RegistrarLog(const std::string& fileName, std::string_view bytes,
                  bool nameControlChars = false) noexcept;

// Frees the name for a file to be written under it, in its folder: a symbolic link standing there
// (left in a shared folder) is removed, so that the file takes its place rather than being
// written where the link points; a pipe, a device or a folder under the name is refused (a pipe
// waits for a reader, or takes away what is written). A free name or a plain file is left as it
// is. Raises rtl::EInOutError naming the file and the cause.
void LiberarNomeDeArquivo(const std::string& fileName);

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
  // Syncs the new file and moves it over the target. False (errno in LastError) when that
  // fails; the new file is then removed.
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

}  // namespace files
