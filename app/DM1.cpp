#include "app/DM1.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "app/BancoDeDados.h"
#include "app/Conversoes.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Text.h"

namespace app {
namespace {

constexpr const char* kSqlPFPJ[] = {"SELECT * FROM CADPFPJ", "ORDER BY RazaoSocial"};

// Every dataset of the module: its database, its session, and neither in memory nor exclusive.
void Ligar(qor::TQorDataSet& ds) {
  ds.SetDatabaseName(kNomeBanco);
  ds.SetSessionName(kNomeSessao);
  ds.SetInMemory(false);
  ds.SetReadOnly(false);
}

// The text set on a text column by typing (a grid cell): refused, naming the character, when it
// holds one that the file's 8-bit columns cannot keep (an emoji, a CJK ideograph), which the
// engine would store as "?"; a letter and a combining accent count as the letter they make.
void TextoDigitado(db::TField& campo, const std::string& texto) {
  for (char32_t cp : rtl::Utf8Decode(rtl::ComposeAccents(texto))) {
    if (rtl::UnicodeToCp1252(cp) >= 0) continue;
    std::string caractere;
    rtl::Utf8Append(caractere, cp);
    throw rtl::Exception("O caractere \"" + caractere + "\" de \"" + campo.DisplayName() +
                         "\" não pode ser guardado: o banco de dados guarda só os caracteres "
                         "do Windows-1252.");
  }
  campo.SetAsString(texto);
}

// A number typed into a decimal column (a grid cell) may group its whole part with thousand
// separators, as the form's amounts do ("1.234,56"); they are dropped before the field reads it.
void NumeroDigitado(db::TField& campo, const std::string& texto) {
  std::string semMilhares;
  const std::string t = rtl::Trim(texto);
  campo.SetAsString(SemMilhares(t, rtl::FormatSettings(), semMilhares) ? semMilhares : texto);
}

// The columns that hold a run of digits: the access keys of the NF-es and of the previous
// CT-es, and the driver's CPF.
constexpr const char* kColunasDeDigitos[] = {"Chave", "CPF"};

// A key or a CPF typed or pasted as it is printed ("3518 0433 ...", "111.444.777-35"): its
// blanks and punctuation are no part of it. Kept, they pushed its last digits past the column,
// which keeps only its first characters. A text of more digits than the column holds is refused,
// naming it; a text that is no such number is taken as any text.
void DigitosDigitados(db::TField& campo, const std::string& texto) {
  std::string digitos;
  for (char c : RetirarPontuacao(texto))
    if (c != ' ' && c != '\t') digitos += c;
  const bool numero =
      !digitos.empty() && digitos.find_first_not_of("0123456789") == std::string::npos;
  if (!numero) return TextoDigitado(campo, texto);
  if (digitos.size() > static_cast<size_t>(campo.Size()))
    throw rtl::Exception("\"" + texto + "\" tem " + std::to_string(digitos.size()) +
                         " dígitos, e \"" + campo.DisplayName() + "\" guarda " +
                         std::to_string(campo.Size()) + ".");
  campo.SetAsString(digitos);
}

// The columns of codes the document holds in capital letters: the issuer's state and a new
// vehicle's chassis.
constexpr const char* kColunasEmMaiusculas[] = {"UF", "Chassi"};

// A state or a chassis typed in small letters or between blanks is that code, kept as the
// document writes it: " sp" was cut to " s" by the column's two characters, and "sp" or a chassis
// in small letters went out as typed, which the authority refuses.
void MaiusculasDigitadas(db::TField& campo, const std::string& texto) {
  const std::string codigo = rtl::UpperCase(rtl::Trim(texto));
  // Longer than the column, the field would keep its first characters: "spx" went in as "SP".
  if (const size_t tamanho = rtl::Utf8Length(rtl::ComposeAccents(codigo));
      tamanho > static_cast<size_t>(campo.Size()))
    throw rtl::Exception("O texto de \"" + campo.DisplayName() + "\" tem " +
                         std::to_string(tamanho) + " caracteres; a coluna guarda no máximo " +
                         std::to_string(campo.Size()) + ".");
  TextoDigitado(campo, codigo);
}

// Every 8-bit text field of an open table (its fields are made at each opening); a wide text
// column keeps every character. Every decimal field takes thousand separators.
void RecusarForaDoCodigo(db::TDataSet& ds) {
  for (int i = 0; i < ds.FieldCount(); ++i) {
    db::TField& campo = ds.Fields(i);
    if (dynamic_cast<db::TStringField*>(&campo) != nullptr &&
        dynamic_cast<db::TWideStringField*>(&campo) == nullptr) {
      campo.OnSetText = TextoDigitado;
      for (const char* nome : kColunasDeDigitos)
        if (campo.FieldName() == nome) campo.OnSetText = DigitosDigitados;
      for (const char* nome : kColunasEmMaiusculas)
        if (campo.FieldName() == nome) campo.OnSetText = MaiusculasDigitadas;
    }
    const db::TFieldType tipo = campo.DataType();
    if (tipo == db::ftFloat || tipo == db::ftCurrency || tipo == db::ftBCD)
      campo.OnSetText = NumeroDigitado;
  }
}

// The workstation writes its tables from the first moment (the last saved document is loaded into
// them), so a file or folder it may not write is refused at the start, naming it and the cause:
// the engine opens such a file read-only, refusing every row afterwards, and in a folder it may
// not write (its journal goes beside the file) the first row posted fails the storage.
void ExigirGravacao(const std::string& arquivo) {
  if (access(arquivo.c_str(), W_OK) != 0 && errno != ENOENT)
    throw rtl::EInOutError("O banco de dados " + arquivo +
                           " não pode ser gravado: " + std::strerror(errno));
  std::string pasta = std::filesystem::path(arquivo).parent_path().string();
  if (pasta.empty()) pasta = ".";
  if (access(pasta.c_str(), W_OK | X_OK) != 0)
    throw rtl::EInOutError("A pasta " + pasta +
                           " do banco de dados não pode ser gravada: " + std::strerror(errno));
}

}  // namespace

TDM1::TDM1(const std::string& arquivoBanco) {
  static_assert(kQuantidade == 11);
  const std::string arquivo = arquivoBanco.empty() ? ArquivoDoBanco() : arquivoBanco;
  qorDatabase1_ = std::make_unique<qor::TQorDatabase>();
  qor::TQorDatabase& banco = *qorDatabase1_;
  banco.SetName("QorDatabase1");
  banco.SetDatabaseFileName(arquivo);
  banco.Password = kSenhaBanco;
  banco.MultiUser = true;
  banco.MaxConnections = 500;
  banco.Exclusive = false;
  qorSession1_ = std::make_unique<qor::TQorSession>();
  qorSession1_->SetName("QorSession1");
  qorSession1_->SetSessionName(kNomeSessao);
  qorSession1_->SetActive(true);
  banco.BindToNamedSession();
  banco.SetSessionName(kNomeSessao);
  banco.SetDatabaseName(kNomeBanco);

  for (const TTabelaBanco& d : TabelasDoDocumento()) {
    auto tabela = std::make_unique<qor::TQorTable>();
    tabela->SetName(std::string("Tb") + d.nome);
    Ligar(*tabela);
    tabela->SetExclusive(false);
    tabela->SetTableName(d.nome);
    auto fonte = std::make_unique<db::TDataSource>();
    fonte->SetName(std::string("DS") + d.nome);
    fonte->SetDataSet(tabela.get());
    tabela->AfterInsert = [](db::TDataSet& ds) { ZerarCampos(ds); };
    tabela->BeforePost = [](db::TDataSet& ds) { ZerarCampos(ds); };
    tabelas_.push_back(std::move(tabela));
    fontes_.push_back(std::move(fonte));
  }
  TbDocAnt().AfterInsert = [this](db::TDataSet& ds) { TbDocAntAfterInsert(ds); };
  TbDocAnt().BeforeDelete = [this](db::TDataSet& ds) { TbDocAntBeforeDelete(ds); };
  TbDocAnt().AfterEdit = [this](db::TDataSet& ds) { TbDocAntAfterEdit(ds); };
  TbDocAnt().AfterPost = [this](db::TDataSet& ds) { TbDocAntAfterPost(ds); };
  TbDocAnt().AfterCancel = [this](db::TDataSet&) { chaveDocAntEditada_.reset(); };
  TbDocAnt2().BeforeInsert = [this](db::TDataSet&) { TbDocAnt2BeforeInsert(); };
  TbDocAnt2().AfterInsert = [this](db::TDataSet& ds) { TbDocAnt2AfterInsert(ds); };
  // DocAnt2 follows the current DocAnt row by the issuer's CNPJ or CPF.
  TbDocAnt2().SetIndexFieldNames("CNPJCPF");
  TbDocAnt2().SetMasterSource(&DSDocAnt());
  TbDocAnt2().SetMasterFields("CNPJCPF");

  quryPFPJ_ = std::make_unique<qor::TQorQuery>();
  qor::TQorQuery& q = *quryPFPJ_;
  q.SetName("QuryPFPJ");
  Ligar(q);
  for (const char* linha : kSqlPFPJ) q.SQL().Add(linha);
  q.SetRequestLive(true);
  for (const TColunaBanco& c : TabelaCadPFPJ().colunas) {
    auto campo = std::make_unique<db::TStringField>(c.tamanho);
    campo->SetFieldName(c.nome);
    campo->SetName(std::string("QuryPFPJ") + c.nome);
    campo->SetDataSet(&q);
    campo->OnSetText = TextoDigitado;
    camposPFPJ_.push_back(std::move(campo));
  }
  q.AfterInsert = [](db::TDataSet& ds) { ZerarCampos(ds); };
  q.BeforePost = [](db::TDataSet& ds) { ZerarCampos(ds); };
  dsCadPFPJ_ = std::make_unique<db::TDataSource>();
  dsCadPFPJ_->SetName("DSCadPFPJ");
  dsCadPFPJ_->SetDataSet(&q);

  CriarBancoDeDados(arquivo, *qorSession1_);
  ExigirGravacao(arquivo);
  try {
    DataModuleCreate();
  } catch (...) {
    Fechar();
    throw;
  }
}

TDM1::~TDM1() {
  if (DM1 == this) DM1 = nullptr;
  try {
    Fechar();
  } catch (...) {  // the program is ending: what was posted is in the file already
  }
  TbDocAnt2().SetMasterSource(nullptr);
  dsCadPFPJ_.reset();
  camposPFPJ_.clear();
  quryPFPJ_.reset();
  fontes_.clear();
  tabelas_.clear();
  qorDatabase1_.reset();
  qorSession1_.reset();
}

void TDM1::Fechar() {
  // A row being edited is dropped, as closing the program drops it; then the detail goes before
  // its master, the datasets before their database, the database before its session.
  if (quryPFPJ_) quryPFPJ_->Close();
  for (auto it = tabelas_.rbegin(); it != tabelas_.rend(); ++it) (*it)->Close();
  if (qorDatabase1_) qorDatabase1_->Close();
}

void TDM1::DataModuleCreate() {
  qorSession1_->SetActive(true);
  qorDatabase1_->SetConnected(true);
  for (auto& t : tabelas_) {
    t->AfterOpen = RecusarForaDoCodigo;
    t->SetActive(true);
  }
  quryPFPJ_->SetActive(true);
}

qor::TQorTable& TDM1::Tabela(Indice i) const {
  return *tabelas_[static_cast<size_t>(i)];
}

db::TDataSource& TDM1::Fonte(Indice i) const {
  return *fontes_[static_cast<size_t>(i)];
}

const std::vector<std::string>& TDM1::NomesDasTabelas() {
  static const std::vector<std::string> nomes = [] {
    std::vector<std::string> n;
    for (const auto& d : TabelasDoDocumento()) n.emplace_back(d.nome);
    return n;
  }();
  return nomes;
}

db::TDataSet* TDM1::TabelaPorNome(const std::string& nome) const {
  const auto& nomes = NomesDasTabelas();
  for (size_t i = 0; i < nomes.size(); ++i)
    if (rtl::AnsiSameText(nomes[i], nome)) return tabelas_[i].get();
  return nullptr;
}

db::TDataSource* TDM1::FontePorNome(const std::string& nome) const {
  const auto& nomes = NomesDasTabelas();
  for (size_t i = 0; i < nomes.size(); ++i)
    if (rtl::AnsiSameText(nomes[i], nome)) return fontes_[i].get();
  return nullptr;
}

db::TField* TDM1::CampoPFPJ(const std::string& coluna) const {
  for (const auto& c : camposPFPJ_)
    if (rtl::AnsiSameText(c->FieldName(), coluna)) return c.get();
  return nullptr;
}

void TDM1::ZerarCampos(db::TDataSet& DataSet) {
  for (int i = DataSet.FieldCount() - 1; i >= 0; --i) {
    db::TField& campo = DataSet.Fields(i);
    if (db::IsNumericType(campo.DataType()) && campo.Text().empty()) campo.SetText("0");
  }
}

void TDM1::TbDocAntAfterInsert(db::TDataSet& DataSet) {
  ZerarCampos(DataSet);
  DataSet.FieldByName("TIPODOC").SetAsString("CNPJ");
  // A new issuer has no CNPJ/CPF yet: documents typed before there was any issuer row, which got
  // none either, follow the number it is stored with, as they would follow a stored issuer's.
  chaveDocAntEditada_ = std::string();
}

void TDM1::TbDocAnt2BeforeInsert() {
  // The issuer row being typed is stored first, as leaving it would store it: the document then
  // takes the CNPJ/CPF the issuer keeps, and follows its later corrections. Taking the number
  // still being typed, it was lost once the issuer was stored under another.
  TbDocAnt().CheckBrowseMode();
}

void TDM1::TbDocAnt2AfterInsert(db::TDataSet& DataSet) {
  ZerarCampos(DataSet);
  // An issuer without a CNPJ/CPF yet gives none either, so the row stays in its view.
  const db::TField& mestre = TbDocAnt().FieldByName("CNPJCPF");
  if (!mestre.IsNull()) DataSet.FieldByName("CNPJCPF").SetAsString(mestre.AsString());
}

void TDM1::TbDocAntBeforeDelete(db::TDataSet& DataSet) {
  // An issuer typed twice: the documents stay with the row that remains, which shows them too.
  if (OutraLinhaComCnpj(DataSet, DataSet.FieldByName("CNPJCPF").AsString())) return;
  db::TDataSet& docAnt2 = TbDocAnt2();
  // All of it goes or nothing: a row another workstation holds (the issuer or one of its
  // documents) refuses the delete with the engine's error before any document is deleted.
  for (docAnt2.First(); !docAnt2.Eof(); docAnt2.Next()) {
    docAnt2.Edit();
    docAnt2.Cancel();
  }
  DataSet.Edit();
  DataSet.Cancel();
  while (docAnt2.RecordCount() > 0) docAnt2.Delete();
}

bool TDM1::OutraLinhaComCnpj(db::TDataSet& DataSet, const std::string& cnpj) {
  const db::TBookmark marca = DataSet.GetBookmark();
  bool outra = false;
  DataSet.DisableControls();
  try {
    for (DataSet.First(); !DataSet.Eof() && !outra; DataSet.Next())
      outra = DataSet.GetBookmark() != marca && DataSet.FieldByName("CNPJCPF").AsString() == cnpj;
    DataSet.GotoBookmark(marca);
  } catch (...) {
    DataSet.EnableControls();
    throw;
  }
  DataSet.EnableControls();
  return outra;
}

void TDM1::TbDocAntAfterEdit(db::TDataSet& DataSet) {
  chaveDocAntEditada_ = DataSet.FieldByName("CNPJCPF").AsString();
}

void TDM1::TbDocAntAfterPost(db::TDataSet& DataSet) {
  if (!chaveDocAntEditada_) return;
  const std::string antiga = *chaveDocAntEditada_;
  chaveDocAntEditada_.reset();
  const std::string nova = DataSet.FieldByName("CNPJCPF").AsString();
  if (nova == antiga) return;
  // Another issuer row with the old CNPJ/CPF still shows those documents: they stay with it.
  if (OutraLinhaComCnpj(DataSet, antiga)) return;
  // The documents of the old CNPJ/CPF follow it; the master link would hide them while moving.
  qor::TQorTable& docAnt2 = TbDocAnt2();
  docAnt2.CheckBrowseMode();
  docAnt2.SetMasterSource(nullptr);
  // All of them move or none: when another workstation holds one, the issuer gets its old
  // CNPJ/CPF back, with every document still under it, and the engine's error passes on.
  try {
    for (docAnt2.First(); !docAnt2.Eof(); docAnt2.Next()) {
      if (docAnt2.FieldByName("CNPJCPF").AsString() != antiga) continue;
      docAnt2.Edit();
      docAnt2.Cancel();
    }
  } catch (...) {
    const std::exception_ptr erro = std::current_exception();
    docAnt2.Cancel();
    docAnt2.SetMasterSource(&DSDocAnt());
    DataSet.Edit();
    DataSet.FieldByName("CNPJCPF").SetAsString(antiga);
    DataSet.Post();
    std::rethrow_exception(erro);
  }
  try {
    for (bool movida = true; movida;) {
      movida = false;
      for (docAnt2.First(); !docAnt2.Eof(); docAnt2.Next()) {
        if (docAnt2.FieldByName("CNPJCPF").AsString() != antiga) continue;
        docAnt2.Edit();
        docAnt2.FieldByName("CNPJCPF").SetAsString(nova);
        docAnt2.Post();
        movida = true;  // the index moved the row: start again
        break;
      }
    }
  } catch (...) {
    docAnt2.Cancel();
    docAnt2.SetMasterSource(&DSDocAnt());
    throw;
  }
  docAnt2.SetMasterSource(&DSDocAnt());
}

void TDM1::EsvaziarTabela(db::TDataSet& tabela) {
  tabela.CheckBrowseMode();
  if (&tabela == &TbDocAnt2()) {
    // Rows of no DocAnt row are hidden by the master link: drop it while emptying.
    qor::TQorTable& docAnt2 = TbDocAnt2();
    docAnt2.SetMasterSource(nullptr);
    try {
      while (!docAnt2.IsEmpty()) docAnt2.Delete();
    } catch (...) {
      docAnt2.SetMasterSource(&DSDocAnt());
      throw;
    }
    docAnt2.SetMasterSource(&DSDocAnt());
    return;
  }
  tabela.First();
  while (!tabela.IsEmpty()) tabela.Delete();
}

void TDM1::EsvaziarTodasAsTabelas() {
  EsvaziarTabela(TbDocAnt2());
  for (auto& t : tabelas_) EsvaziarTabela(*t);
}

}  // namespace app
