/*
 * Turns CSV text into checked municipality rows and writes them to TABELA_MUNC. Registros splits
 * the text into records, then LerMunicipios checks the header and has ProblemaDaLinha judge and
 * complete the rows, while refusals gather in one list. ImportarMunicipios goes on to the table
 * when that list is empty, so reading and checking are finished before the first write.
 * ComandoImportarMunicipios wraps this for a file and a database path: it opens session, database
 * and table in that order and turns the outcome into text and an exit code. No state is kept
 * between calls.
 */
#include "app/Municipios.h"

#include <array>
#include <exception>
#include <filesystem>
#include <set>

#include "app/BancoDeDados.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "fiscal/StateCodes.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"
#include "resources/Resources.h"

namespace app {
namespace {

// LerMunicipios fills TMunicipio by position, so this order must match the order of the struct's
// members, and the header refusal spells out the same list.
constexpr std::array<const char*, 5> kCabecalho = {"CODMUNCIBGE", "MUNC", "GRAFIA_ALTERNATIVA",
                                                   "GRAFIA_SEM_ACENTO", "CODUF"};

// Base letters of U+00C0 .. U+00FF in capitals; '*' keeps the character (Æ, Ð, ×, Ø, Þ, ß, ...).
constexpr std::string_view kSemAcento =
    "AAAAAA*CEEEEIIII*NOOOOO**UUUUY**"
    "AAAAAA*CEEEEIIII*NOOOOO**UUUUY*Y";

// One record as split, before any judgement of its content. A record with `erro` set still takes
// its place in the list, so that LerMunicipios can name its line.
struct TRegistroCSV {
  size_t linha = 0;  // 1-based line where the record starts
  // Quotes already resolved, blanks around the text still there.
  std::vector<std::string> campos;
  std::string erro;  // a record that could not be read
};

// Splits the text into records, at most `maximo` of them (the caller refuses a text that has
// more). A record ends at a line end outside quotes; a line of blanks alone is no record.
std::vector<TRegistroCSV> Registros(std::string_view texto, size_t maximo) {
  std::vector<TRegistroCSV> registros;
  size_t linha = 1;
  size_t i = 0;
  while (i < texto.size() && registros.size() < maximo) {
    TRegistroCSV r;
    r.linha = linha;
    std::string campo;
    // `aspasNoCampo` outlives the closing quote: it tells a field that was quoted from a bare one
    // until the next comma.
    bool emAspas = false, aspasNoCampo = false, fim = false;
    while (i < texto.size() && !fim) {
      const char c = texto[i++];
      if (emAspas) {
        if (c == '"') {
          // A doubled quote inside quotes is one quote of the text: "a""b" gives a"b. A single one
          // closes the quoted part.
          if (i < texto.size() && texto[i] == '"') {
            campo += '"';
            ++i;
          } else {
            emAspas = false;
          }
        } else {
          // A line end inside quotes belongs to the field but still counts, so that later records
          // keep their true line numbers.
          if (c == '\n') ++linha;
          campo += c;
        }
      } else if (c == '"') {
        // An opening quote must be the first character of its field: with a blank between comma
        // and quote, `campo` already holds that blank and the record is marked. The first problem
        // found is the one kept.
        if (!campo.empty() || aspasNoCampo) {
          if (r.erro.empty()) r.erro = "aspas no meio de um campo";
        }
        emAspas = aspasNoCampo = true;
      } else if (c == ',') {
        r.campos.push_back(std::move(campo));
        // A moved-from string has no guaranteed content, so it is emptied before the next field.
        campo.clear();
        aspasNoCampo = false;
      } else if (c == '\n' || c == '\r') {
        // CR LF is taken as one line end; counted as two, it would double the line numbers. A CR
        // alone also ends the record.
        if (c == '\r' && i < texto.size() && texto[i] == '\n') ++i;
        ++linha;
        fim = true;
      } else {
        if (aspasNoCampo && r.erro.empty()) r.erro = "texto depois das aspas de um campo";
        campo += c;
      }
    }
    // An unclosed quote swallows the rest of the text, so this can only be the last record.
    if (emAspas && r.erro.empty()) r.erro = "aspas sem fechamento";
    r.campos.push_back(std::move(campo));
    // A line holding just "" is not blank: `aspasNoCampo` keeps it as a record of one empty field,
    // which is then refused for its field count.
    const bool vazia = r.campos.size() == 1 && rtl::Trim(r.campos[0]).empty() && !aspasNoCampo;
    if (!vazia || !r.erro.empty()) registros.push_back(std::move(r));
  }
  return registros;
}

// Accepts ASCII digits alone and refuses an empty text, so that std::stoi and std::stoll get
// neither a sign nor a blank nor nothing.
bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A code field as a refusal quotes it: its first 20 bytes, control characters and bytes beyond
// ASCII named ("[ESC]", "[200]") rather than written, so that a hostile file writes nothing but
// text to the terminal and no line of megabytes.
std::string Citar(std::string_view valor) {
  // The cut counts bytes before control characters are named, so the quoted text can come out
  // longer than 20. A value of 25 bytes shows its first 20 and "...".
  constexpr size_t kMaximo = 20;
  return rtl::NomearCaracteresDeControle(valor.substr(0, kMaximo)) +
         (valor.size() > kMaximo ? "..." : "");
}

// Why a text cannot go into a column of `largura` characters; empty when it can.
std::string ProblemaDoTexto(const char* coluna, std::string_view valor, int largura) {
  // Checked first, since the decoding below relies on well-formed text.
  if (!rtl::IsValidUtf8(valor)) return std::string(coluna) + " não é texto UTF-8";
  for (char32_t cp : rtl::Utf8Decode(valor)) {
    // Comes before the Windows-1252 test because that refusal quotes the character itself; a
    // control character is refused without being written out.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
      return std::string(coluna) + " tem um caractere de controle";
    if (rtl::UnicodeToCp1252(cp) < 0) {
      std::string c;
      rtl::Utf8Append(c, cp);
      return std::string(coluna) + " tem o caractere \"" + c + "\", que a tabela não guarda";
    }
  }
  // The width counts characters, not bytes: "São" is 3 here although it takes 4 bytes in UTF-8.
  const size_t n = rtl::Utf8Length(valor);
  if (n > static_cast<size_t>(largura))
    return std::string(coluna) + " com " + std::to_string(n) + " caracteres (máximo " +
           std::to_string(largura) + ")";
  return {};
}

// Why the fields cannot make a municipality; empty when they can.
std::string ProblemaDaLinha(TMunicipio& m) {
  // The order of the tests matters: digits and length are settled before std::stoll, so the number
  // has seven digits and cannot overflow. The same holds for CODUF and std::stoi below.
  if (!SoDigitos(m.CODMUNCIBGE) || m.CODMUNCIBGE.size() != kTamanhoCodigoMunicipio)
    return "CODMUNCIBGE \"" + Citar(m.CODMUNCIBGE) + "\" não tem 7 dígitos";
  if (!fiscal::CodigoMunicipioEhValido(std::stoll(m.CODMUNCIBGE)))
    return "CODMUNCIBGE " + m.CODMUNCIBGE + " com dígito verificador errado";
  if (!SoDigitos(m.CODUF) || m.CODUF.size() != kTamanhoCodigoUF ||
      !fiscal::CodigoUFEhValido(std::stoi(m.CODUF)))
    return "CODUF \"" + Citar(m.CODUF) + "\" não é código de UF";
  // With CODUF 35, the code 3550308 passes and 4314902 is refused.
  if (m.CODMUNCIBGE.compare(0, 2, m.CODUF) != 0)
    return "CODMUNCIBGE " + m.CODMUNCIBGE + " não começa pelo CODUF " + m.CODUF;
  if (m.MUNC.empty()) return "MUNC vazio";
  for (auto [coluna, valor] : {std::pair<const char*, const std::string*>{"MUNC", &m.MUNC},
                               {"GRAFIA_ALTERNATIVA", &m.GRAFIA_ALTERNATIVA},
                               {"GRAFIA_SEM_ACENTO", &m.GRAFIA_SEM_ACENTO}})
    if (std::string p = ProblemaDoTexto(coluna, *valor, kTamanhoNomeMunicipio); !p.empty())
      return p;
  // Filled in after the width check, which still holds: GrafiaSemAcento gives one character for
  // one character, so a name within the limit gives a spelling within it.
  if (m.GRAFIA_SEM_ACENTO.empty()) m.GRAFIA_SEM_ACENTO = GrafiaSemAcento(m.MUNC);
  return {};
}

std::string Linha(size_t n, const std::string& porque) {
  return "Linha " + std::to_string(n) + ": " + porque;
}

}  // namespace

// Gives a view into the resource, not a copy. Without the resource the view is empty, which
// LerMunicipios refuses as a missing header.
std::string_view ListaDeMunicipios() {
  const auto recurso = resources::AcharRecurso("Municipios");
  return recurso ? *recurso : std::string_view();
}

// Works on one code point at a time. Characters outside a-z and U+00C0 to U+00FF, such as digits,
// blanks and apostrophes, pass unchanged.
std::string GrafiaSemAcento(std::string_view nome) {
  std::string saida;
  for (char32_t cp : rtl::Utf8Decode(nome)) {
    if (cp >= 'a' && cp <= 'z') {
      cp -= 0x20;
    } else if (cp >= 0xC0 && cp <= 0xFF) {
      // For ã, U+00E3, the index is 0x23 = 35, the fourth letter of the second row: A.
      const char base = kSemAcento[cp - 0xC0];
      if (base != '*')
        cp = static_cast<unsigned char>(base);
      else if (cp >= 0xE0 && cp != 0xF7 && cp != 0xFF)
        cp -= 0x20;  // æ ð ø þ in capitals; ß and ÷ stay
    }
    rtl::Utf8Append(saida, cp);
  }
  return saida;
}

std::vector<TMunicipio> LerMunicipios(std::string_view csv, std::vector<std::string>& recusas) {
  std::vector<TMunicipio> lidos;
  if (csv.size() > kMaximoBytesCSV) {
    recusas.push_back("O arquivo tem mais de " + std::to_string(kMaximoBytesCSV >> 20) + " MB");
    return lidos;
  }
  // Left in place, the mark would become part of the first column's name and the header would not
  // match.
  if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
  // One record past the header and the most lines taken tells that there are too many.
  std::vector<TRegistroCSV> registros = Registros(csv, kMaximoLinhasCSV + 2);
  if (registros.empty()) {
    recusas.push_back(Linha(1, "falta o cabeçalho"));
    return lidos;
  }
  // Registros stops at 100,002 records; less the header that is 100,001, one over the limit. Blank
  // lines do not count, since they make no record.
  if (registros.size() - 1 > kMaximoLinhasCSV) {
    recusas.push_back("O arquivo tem mais de " + std::to_string(kMaximoLinhasCSV) + " linhas");
    return lidos;
  }
  const TRegistroCSV& cabecalho = registros.front();
  bool cabecalhoBom = cabecalho.erro.empty() && cabecalho.campos.size() == kCabecalho.size();
  for (size_t c = 0; cabecalhoBom && c < kCabecalho.size(); ++c)
    cabecalhoBom = rtl::SameText(rtl::Trim(cabecalho.campos[c]), kCabecalho[c]);
  if (!cabecalhoBom) {
    recusas.push_back(Linha(cabecalho.linha,
                            "o cabeçalho deve ser "
                            "CODMUNCIBGE,MUNC,GRAFIA_ALTERNATIVA,GRAFIA_SEM_ACENTO,CODUF"));
    return lidos;
  }
  // Holds the codes of accepted lines. A line refused for another reason does not make a later
  // line with its code a repetition.
  std::set<std::string> codigos;
  for (size_t r = 1; r < registros.size(); ++r) {
    TRegistroCSV& reg = registros[r];
    if (!reg.erro.empty()) {
      recusas.push_back(Linha(reg.linha, reg.erro));
      continue;
    }
    if (reg.campos.size() != kCabecalho.size()) {
      recusas.push_back(Linha(reg.linha, std::to_string(reg.campos.size()) + " campos em vez de " +
                                             std::to_string(kCabecalho.size())));
      continue;
    }
    // A letter written decomposed (a letter and a combining accent) is the letter it shows.
    auto campo = [&reg](size_t c) { return rtl::ComposeAccents(rtl::Trim(reg.campos[c])); };
    TMunicipio m{campo(0), campo(1), campo(2), campo(3), campo(4)};
    if (std::string p = ProblemaDaLinha(m); !p.empty()) {
      recusas.push_back(Linha(reg.linha, p));
      continue;
    }
    if (!codigos.insert(m.CODMUNCIBGE).second) {
      recusas.push_back(Linha(reg.linha, "CODMUNCIBGE " + m.CODMUNCIBGE + " repetido"));
      continue;
    }
    lidos.push_back(std::move(m));
  }
  return lidos;
}

TResultadoImportacao ImportarMunicipios(qor::TQorTable& tabela, std::string_view csv) {
  TResultadoImportacao resultado;
  const std::vector<TMunicipio> municipios = LerMunicipios(csv, resultado.recusas);
  // Returns before the table or its index is touched. A text with a header alone has no refusal
  // and goes on to commit an empty transaction with both counts at 0.
  if (!resultado.recusas.empty()) return resultado;

  tabela.CheckBrowseMode();
  const std::string indiceAnterior = tabela.IndexName();
  const std::string camposAnteriores = tabela.IndexFieldNames();
  qor::TQorDatabase* banco = tabela.Database();
  // Thrown before the index is changed, so there is nothing to restore.
  if (banco == nullptr) throw rtl::Exception("TABELA_MUNC não está aberta");
  // FindKey below looks its value up in the current index, which therefore has to be the one on
  // the code.
  tabela.SetIndexFieldNames("CODMUNCIBGE");
  banco->StartTransaction();
  try {
    db::TField& codigo = tabela.FieldByName("CODMUNCIBGE");
    db::TField& nome = tabela.FieldByName("MUNC");
    db::TField& alternativa = tabela.FieldByName("GRAFIA_ALTERNATIVA");
    db::TField& semAcento = tabela.FieldByName("GRAFIA_SEM_ACENTO");
    db::TField& uf = tabela.FieldByName("CODUF");
    for (const TMunicipio& m : municipios) {
      // LerMunicipios has refused repeated codes, so a row is written once and the two counts add
      // up to the number of municipalities. Counting ahead of Post does no harm: an exception
      // discards the result.
      if (tabela.FindKey({rtl::Variant(m.CODMUNCIBGE)})) {
        tabela.Edit();
        ++resultado.alterados;
      } else {
        tabela.Append();
        codigo.SetAsString(m.CODMUNCIBGE);
        ++resultado.incluidos;
      }
      nome.SetAsString(m.MUNC);
      alternativa.SetAsString(m.GRAFIA_ALTERNATIVA);
      semAcento.SetAsString(m.GRAFIA_SEM_ACENTO);
      uf.SetAsString(m.CODUF);
      tabela.Post();
    }
    banco->Commit();
  } catch (...) {
    // Held so that the caller gets the error that stopped the writing, whatever Cancel raises in
    // between.
    const std::exception_ptr erro = std::current_exception();
    try {
      tabela.Cancel();
    } catch (...) {  // the rollback below is what matters
    }
    banco->Rollback();
    std::rethrow_exception(erro);
  }
  // The table may have been ordered by a field list or by a named index. The index name is put
  // back when there was no field list, even if that name is empty too.
  if (!camposAnteriores.empty())
    tabela.SetIndexFieldNames(camposAnteriores);
  else
    tabela.SetIndexName(indiceAnterior);
  return resultado;
}

int ComandoImportarMunicipios(const std::string& arquivoBanco, const std::string& arquivoCSV,
                              std::string& saida) {
  std::error_code ec;
  const auto tamanho = std::filesystem::file_size(arquivoCSV, ec);
  if (ec) {
    saida += "Não foi possível ler " + arquivoCSV + ": " + ec.message() + "\n";
    return 1;
  }
  // Tested before reading, so that an oversized file is not loaded into memory; the test after the
  // read covers a file that grew in between.
  if (tamanho > kMaximoBytesCSV) {
    saida += arquivoCSV + " tem mais de " + std::to_string(kMaximoBytesCSV >> 20) + " MB\n";
    return 1;
  }
  // A read that fails part way raises, rather than leaving half the file to be imported.
  std::string conteudo;
  try {
    conteudo = rtl::ReadFileBytes(arquivoCSV, kMaximoBytesCSV);
  } catch (const rtl::Exception& e) {
    saida += "Não foi possível ler " + arquivoCSV + ": " + e.Message() + "\n";
    return 1;
  }
  if (conteudo.size() > kMaximoBytesCSV) {
    saida += arquivoCSV + " tem mais de " + std::to_string(kMaximoBytesCSV >> 20) + " MB\n";
    return 1;
  }
  if (!std::filesystem::exists(arquivoBanco, ec)) {
    saida += "O banco de dados " + arquivoBanco +
             " não existe: o TrelmCTe o cria na primeira vez que é aberto\n";
    return 1;
  }
  try {
    // Session, database and table are declared in this order so that they are destroyed in
    // reverse, also when an exception leaves the block: the table goes before its database, and
    // the database before its session.
    qor::TQorSession sessao;
    sessao.SetSessionName("TrelmCTeImportacao");
    sessao.SetActive(true);
    qor::TQorDatabase banco;
    // Database and table find their session by name, so the session is named and active before
    // either is opened.
    banco.SetSessionName(sessao.SessionName());
    banco.SetDatabaseName(kNomeBanco);
    banco.SetDatabaseFileName(arquivoBanco);
    banco.Password = kSenhaBanco;
    banco.MultiUser = true;
    banco.MaxConnections = 500;
    banco.SilentMode = true;
    banco.Open();
    qor::TQorTable tabela;
    tabela.SetSessionName(sessao.SessionName());
    tabela.SetDatabaseName(kNomeBanco);
    tabela.SetTableName(TabelaMunicipios().nome);
    tabela.Open();
    const TResultadoImportacao r = ImportarMunicipios(tabela, conteudo);
    tabela.Close();
    banco.Close();
    // A refusal of the whole text, such as a bad header, is one entry in the list and counts as
    // one line here.
    if (!r.Importou()) {
      for (const std::string& recusa : r.recusas) saida += recusa + "\n";
      saida += "Nada foi importado: " + std::to_string(r.recusas.size()) +
               (r.recusas.size() == 1 ? " linha recusada\n" : " linhas recusadas\n");
      return 1;
    }
    saida += "Municípios importados: " + std::to_string(r.incluidos) + " incluídos, " +
             std::to_string(r.alterados) + " alterados\n";
    return 0;
  } catch (const std::exception& e) {
    saida += std::string("Nada foi importado: ") + e.what() + "\n";
    return 1;
  }
}

}  // namespace app
