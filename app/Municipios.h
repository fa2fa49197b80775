// The municipality table TABELA_MUNC: the built-in list of the 5,570 IBGE municipalities and the
// import of a list in CSV form, both checked line by line and written in one transaction.
//
// CSV: UTF-8 (a leading byte-order mark is skipped), comma-separated, fields optionally in double
// quotes ("" for a quote inside), lines ending in LF or CR LF, a header line naming the five
// columns CODMUNCIBGE, MUNC, GRAFIA_ALTERNATIVA, GRAFIA_SEM_ACENTO, CODUF in that order (letter
// case ignored), then one municipality per line; blank lines and lines of blanks alone are
// skipped. Blanks around a field go, and a letter written decomposed (a letter followed by a
// combining accent, as some systems export) is taken as the letter it shows. A line is refused when
// the code is not seven digits passing fiscal::CodigoMunicipioEhValido, when CODUF is not a state
// code or not the code's first two digits, when the name is empty, when a text is longer than its
// column or holds a character the table cannot store (control characters, characters outside
// Windows-1252), or when the code came on an earlier line. An empty GRAFIA_SEM_ACENTO is derived
// from the name. Single thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor {
class TQorTable;
}

namespace app {

// Widths of TABELA_MUNC's text columns, in characters.
inline constexpr int kTamanhoCodigoMunicipio = 7;
inline constexpr int kTamanhoNomeMunicipio = 60;
inline constexpr int kTamanhoCodigoUF = 2;
// Bounds of an imported file.
inline constexpr size_t kMaximoBytesCSV = 16u << 20;
inline constexpr size_t kMaximoLinhasCSV = 100000;

struct TMunicipio {
  std::string CODMUNCIBGE;
  std::string MUNC;
  std::string GRAFIA_ALTERNATIVA;
  std::string GRAFIA_SEM_ACENTO;
  std::string CODUF;
};

// The built-in list (UTF-8 CSV as above), made from the IBGE list by
// resources/make_municipios.py.
std::string_view ListaDeMunicipios();

// The name without accents, in capitals: "São João d'Aliança" gives "SAO JOAO D'ALIANCA".
std::string GrafiaSemAcento(std::string_view nome);

// The accepted lines of the CSV text; every refused line (and a bad header, an oversized file)
// is named in `recusas` as "Linha <n>: <why>", counting the header as line 1.
std::vector<TMunicipio> LerMunicipios(std::string_view csv, std::vector<std::string>& recusas);

struct TResultadoImportacao {
  int incluidos = 0;  // new codes
  int alterados = 0;  // codes already in the table, their row replaced
  std::vector<std::string> recusas;
  bool Importou() const { return recusas.empty(); }
};

// Reads the CSV text and, when no line is refused, writes every municipality into the open
// table TABELA_MUNC in one transaction of its database: a code already there has its row
// replaced, a new one is added, rows of codes the text lacks stay. With a refused line nothing
// is written. An engine error while writing (a row locked by another program, say) rolls the
// transaction back and passes on. The table's index choice is restored afterwards.
TResultadoImportacao ImportarMunicipios(qor::TQorTable& tabela, std::string_view csv);

// The import command: reads the CSV file (at most kMaximoBytesCSV) and imports it into
// TABELA_MUNC of the existing database file `arquivoBanco`, which it opens multi-user in a
// session of its own. Writes what it did, or every refused line, to `saida`; returns 0 when the
// list was imported, 1 when a line was refused or the file or database could not be used
// (nothing imported then).
int ComandoImportarMunicipios(const std::string& arquivoBanco, const std::string& arquivoCSV,
                              std::string& saida);

}  // namespace app
