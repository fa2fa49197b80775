#include "app/DM1.h"

#include "platform/dataset/MemDataSet.h"
#include "platform/rtl/Text.h"

namespace app {
namespace {

struct Coluna {
  const char* nome;
  db::TFieldType tipo;
  int tamanho;  // text columns only
};

constexpr db::TFieldType T = db::ftString;
constexpr db::TFieldType I = db::ftInteger;
constexpr db::TFieldType D = db::ftFloat;  // decimal: amounts and quantities
constexpr db::TFieldType Dt = db::ftDate;

struct DefinicaoDeTabela {
  const char* nome;
  std::vector<Coluna> colunas;
};

// The columns the window, the generation and the filling rely on. A code column is as wide as
// its code, so that a grid's pick-list entry ("01-KG") is stored as its code ("01").
const std::vector<DefinicaoDeTabela>& Definicoes() {
  static const std::vector<DefinicaoDeTabela> definicoes = {
      {"InfCargaCTe", {{"CodUnidMed", T, 2}, {"TipoMedida", T, 20}, {"Qtde", D, 0}}},
      {"InfNF",
       {{"nRoma", T, 20},
        {"nPed", T, 20},
        {"mod", T, 2},
        {"Serie", T, 3},
        {"nDoc", T, 20},
        {"dEmi", Dt, 0},
        {"vBC", D, 0},
        {"vIcms", D, 0},
        {"vBCST", D, 0},
        {"vST", D, 0},
        {"vProd", D, 0},
        {"vNF", D, 0},
        {"nCFOP", I, 0},
        {"nPeso", D, 0},
        {"PIN", T, 9},
        {"dPrev", Dt, 0}}},
      {"InfNFe", {{"Chave", T, 44}, {"PIN", T, 9}, {"dPrev", Dt, 0}}},
      {"InfOutros",
       {{"tpDoc", T, 2},
        {"DescOutros", T, 100},
        {"nDoc", T, 20},
        {"dEmi", Dt, 0},
        {"VDocFisc", D, 0},
        {"dPrev", Dt, 0}}},
      {"DocAnt",
       {{"CNPJCPF", T, 20},
        {"TIPODOC", T, 4},
        {"IE", T, 20},
        {"UF", T, 2},
        {"RazaoSocial", T, 60}}},
      {"DocAnt2",
       {{"CNPJCPF", T, 20},
        {"Chave", T, 44},
        {"TipoDoc", T, 2},
        {"Serie", T, 3},
        {"SubSerie", T, 2},
        {"NumrDoc", I, 0},
        {"DtEmissao", Dt, 0}}},
      {"SeguroCarga",
       {{"Resp", T, 1},
        {"Seguradora", T, 30},
        {"Apolice", T, 20},
        {"Averbacao", T, 20},
        {"VlrCarga", D, 0}}},
      {"ProdPerig",
       {{"nONU", T, 4},
        {"xNomeAE", T, 150},
        {"xClaRisco", T, 40},
        {"grEmb", T, 6},
        {"qTotProd", T, 20},
        {"qVolTipo", T, 60},
        {"PontoFulgor", T, 6}}},
      {"VeicNovos",
       {{"Chassi", T, 17},
        {"cCor", T, 4},
        {"xCor", T, 40},
        {"cMod", T, 6},
        {"vUnit", D, 0},
        {"vFrete", D, 0}}},
      {"Dup", {{"nDup", T, 60}, {"dVenc", Dt, 0}, {"vDup", D, 0}}},
      {"Moto", {{"CPF", T, 11}, {"Nome", T, 60}}},
  };
  return definicoes;
}

}  // namespace

TDM1::TDM1() {
  const auto& definicoes = Definicoes();
  static_assert(kQuantidade == 11);
  for (const DefinicaoDeTabela& d : definicoes) {
    auto tabela = std::make_unique<db::TMemDataSet>();
    tabela->SetName(std::string("Tb") + d.nome);
    for (const Coluna& c : d.colunas) tabela->FieldDefs().Add(c.nome, c.tipo, c.tamanho);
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
  TbDocAnt2().AfterInsert = [this](db::TDataSet& ds) { TbDocAnt2AfterInsert(ds); };
  // DocAnt2 follows the current DocAnt row by the issuer's CNPJ or CPF.
  db::TMemDataSet& docAnt2 = *tabelas_[kDocAnt2];
  docAnt2.SetMasterSource(&DSDocAnt());
  docAnt2.SetMasterFields("CNPJCPF");
  docAnt2.DetailFields = "CNPJCPF";
  DataModuleCreate();
}

TDM1::~TDM1() {
  if (DM1 == this) DM1 = nullptr;
  // The detail goes before its master, the sources before their tables.
  tabelas_[kDocAnt2]->SetMasterSource(nullptr);
  fontes_.clear();
  tabelas_.clear();
}

void TDM1::DataModuleCreate() {
  for (auto& t : tabelas_) t->SetActive(true);
}

db::TDataSet& TDM1::Tabela(Indice i) const {
  return *tabelas_[static_cast<size_t>(i)];
}

db::TDataSource& TDM1::Fonte(Indice i) const {
  return *fontes_[static_cast<size_t>(i)];
}

const std::vector<std::string>& TDM1::NomesDasTabelas() {
  static const std::vector<std::string> nomes = [] {
    std::vector<std::string> n;
    for (const auto& d : Definicoes()) n.emplace_back(d.nome);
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

void TDM1::ZerarCampos(db::TDataSet& DataSet) {
  for (int i = DataSet.FieldCount() - 1; i >= 0; --i) {
    db::TField& campo = DataSet.Fields(i);
    if (db::IsNumericType(campo.DataType()) && campo.Text().empty()) campo.SetText("0");
  }
}

void TDM1::TbDocAntAfterInsert(db::TDataSet& DataSet) {
  ZerarCampos(DataSet);
  DataSet.FieldByName("TIPODOC").SetAsString("CNPJ");
}

void TDM1::TbDocAnt2AfterInsert(db::TDataSet& DataSet) {
  ZerarCampos(DataSet);
  // An issuer without a CNPJ/CPF yet gives none either, so the row stays in its view.
  const db::TField& mestre = TbDocAnt().FieldByName("CNPJCPF");
  if (!mestre.IsNull()) DataSet.FieldByName("CNPJCPF").SetAsString(mestre.AsString());
}

void TDM1::TbDocAntBeforeDelete(db::TDataSet&) {
  db::TDataSet& docAnt2 = TbDocAnt2();
  while (docAnt2.RecordCount() > 0) docAnt2.Delete();
}

void TDM1::EsvaziarTabela(db::TDataSet& tabela) {
  tabela.CheckBrowseMode();
  if (&tabela == &TbDocAnt2()) {
    // Rows of no DocAnt row are hidden by the master link: drop it while emptying.
    db::TMemDataSet& docAnt2 = *tabelas_[kDocAnt2];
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
