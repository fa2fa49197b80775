// Where the workstation keeps its files. Two folders:
// - the program's folder, beside the executable, holding "TrelmCte.ini", the answer file
//   "temp.xml" and the step logs; tests point it at a scratch folder;
// - the data root (rtl::PastaDeDados) holding the documents, schemas, PDFs and the last saved
//   document: $TRELMCTE_DATA_DIR when set, else $XDG_DATA_HOME/TrelmCTe, else
//   ~/.local/share/TrelmCTe.
// Not synchronised: set at start-up, before any window exists.
#pragma once

#include <string>

namespace app {

// With a trailing separator.
std::string PastaDoPrograma();
// An empty text restores the executable's folder.
void DefinirPastaDoPrograma(const std::string& pasta);
// A file of the program's folder by its name ("TrelmCte.ini", "temp.xml").
std::string ArquivoDoPrograma(const std::string& nome);

inline constexpr const char* kVariavelPastaDeDados = "TRELMCTE_DATA_DIR";

// The data root the environment names, with a trailing separator; empty when neither the
// variable, XDG_DATA_HOME nor HOME is set.
std::string PastaDeDadosDoAmbiente();
// Makes that folder (readable by the user alone when it is new) and sets it as the data root.
// Raises rtl::EInOutError when it cannot be made or the environment names none.
std::string PrepararPastaDeDados();

// A file or folder under the data root: the original's "C:\Trelm\TrelmCTe\<nome>".
std::string NaPastaDeDados(const std::string& nome);

// The last saved document, under the data root: written by each save, loaded at the first
// showing of the main window.
inline constexpr const char* kArquivoUltmCTe = "UltmCTe.xml";

}  // namespace app
