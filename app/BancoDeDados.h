// The workstation's database file: where it lives, its tables as the first start makes them, and
// that first start itself.
//
// The file is "Dados/TrelmCTe.qor" under the data root, enciphered with the workstation's
// password and opened multi-user by every running copy. When it is missing, CriarBancoDeDados
// builds a complete one beside it under a name of its own (the eleven tables of the document
// being edited, the registry CADPFPJ and the municipality table TABELA_MUNC filled with the
// built-in list) and only then gives it the real name, without replacing a file that another
// copy put there meanwhile. So a start that is killed half-way leaves no half-built file that
// later starts would open as it is; an existing file is never touched. The half-built copies of
// starts that were killed ("<file>.novo-<pid>" of a process that is gone) are removed by the
// next start, once the file is in place.
// GUI thread (or any single thread) only: the engine's components are not shared between threads.
#pragma once

#include <string>
#include <vector>

#include "engine/core/FieldTypes.h"

namespace qor {
class TQorSession;
class TQorTable;
}  // namespace qor

namespace app {

inline constexpr const char* kArquivoBanco = "Dados/TrelmCTe.qor";
inline constexpr const char* kSenhaBanco = "wobnerq";
inline constexpr const char* kNomeBanco = "DBTrelmCte";
inline constexpr const char* kNomeSessao = "TrelmCTe";

// The data root's database file.
std::string ArquivoDoBanco();

struct TColunaBanco {
  const char* nome;
  qor::TQorAdvancedFieldType tipo;
  int tamanho;  // text columns only
};

struct TIndiceBanco {
  const char* nome;
  const char* campos;  // ";"-separated
  unsigned opcoes;     // db::TIndexOption bits
};

struct TTabelaBanco {
  const char* nome;
  std::vector<TColunaBanco> colunas;
  std::vector<TIndiceBanco> indices;
};

// The eleven tables of the document being edited, in the data module's creation order.
const std::vector<TTabelaBanco>& TabelasDoDocumento();
// CADPFPJ and TABELA_MUNC.
const TTabelaBanco& TabelaCadPFPJ();
const TTabelaBanco& TabelaMunicipios();

// Gives the closed table its columns and indexes from the definition (AdvFieldDefs and
// AdvIndexDefs replaced).
void DefinirTabela(qor::TQorTable& tabela, const TTabelaBanco& definicao);

// When `arquivo` does not exist: makes its folder when missing and builds the complete database
// there (see above), in `sessao`. A symbolic link under the name has the file made where it
// leads, and stays. Returns false, doing nothing, when the file is already there,
// and also when another program made it first. Raises rtl::EInOutError when the folder cannot be
// made or the file cannot be put in place, the engine's error when building fails; the partly
// built file is removed then.
bool CriarBancoDeDados(const std::string& arquivo, qor::TQorSession& sessao);

}  // namespace app
