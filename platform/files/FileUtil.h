// Small file operations: folders, listing by mask, writing byte strings and appending log lines,
// and files that replace an earlier one only once they are whole.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/rtl/ReplacementFile.h"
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

// The replacement primitive lives in rtl, below every layer that writes files; these are its
// names here, where the file helpers are looked for.
using rtl::KeepModeAndGroup;
using rtl::NomeAtravesDosLinks;
using rtl::SyncFolderOf;
using rtl::TReplacementFile;
using rtl::TTargetLink;

}  // namespace files
