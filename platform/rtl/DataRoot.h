// Where the program finds its own files and keeps what it writes: the executable's folder, and
// a data root that defaults to it and that tests point elsewhere.
#pragma once

#include <string>

namespace rtl {

// Folder of the running executable (found through /proc/self/exe), with a trailing separator.
std::string PastaDoExecutavel();

// Root of the writable defaults ("Docs" and the like), with a trailing separator: the folder
// set by DefinirPastaDeDados, else the executable's folder. Not synchronised: set it at start-up.
std::string PastaDeDados();
// An empty text restores the executable's folder.
void DefinirPastaDeDados(const std::string& pasta);

}  // namespace rtl
