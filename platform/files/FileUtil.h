// Small file operations: folders, listing by mask, writing byte strings and appending log lines.
#pragma once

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

// Appends the bytes and CR LF to the log file, with control and non-ASCII bytes named first on
// request. Nothing for an empty file name. Never raises: a log line that cannot be written (a
// missing folder, a file in use) is dropped rather than failing the operation being logged.
void RegistrarLog(const std::string& fileName, std::string_view bytes,
                  bool nameControlChars = false) noexcept;

}  // namespace files
