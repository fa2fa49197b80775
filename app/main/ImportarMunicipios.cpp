// The municipality import command: imports a UTF-8 CSV list into the municipality table of the
// workstation's database file, in one transaction, or nothing when a line is refused.
//
//   TrelmCTeMunicipios [--banco ARQUIVO.qor] LISTA.csv
//
// Without --banco, the database file of the data root (as the workstation finds it). Exit
// status 0 when imported, 1 when nothing was, 2 for wrong arguments.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/BancoDeDados.h"
#include "app/Caminhos.h"
#include "app/Municipios.h"

int main(int argc, char** argv) {
  std::string banco, csv;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--banco") == 0 && i + 1 < argc) {
      banco = argv[++i];
    } else if (csv.empty() && argv[i][0] != '-') {
      csv = argv[i];
    } else {
      csv.clear();
      break;
    }
  }
  if (csv.empty()) {
    std::fprintf(stderr, "uso: %s [--banco ARQUIVO.qor] LISTA.csv\n", argv[0]);
    return 2;
  }
  if (banco.empty()) {
    const std::string pasta = app::PastaDeDadosDoAmbiente();
    if (pasta.empty()) {
      std::fprintf(stderr, "Nem TRELMCTE_DATA_DIR, XDG_DATA_HOME nem HOME estão definidos\n");
      return 1;
    }
    banco = pasta + app::kArquivoBanco;
  }
  std::string saida;
  const int status = app::ComandoImportarMunicipios(banco, csv, saida);
  std::fputs(saida.c_str(), status == 0 ? stdout : stderr);
  return status;
}
