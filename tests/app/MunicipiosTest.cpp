// The municipality import: the whole table written as CSV and imported back gives the same rows;
// a refused line is named and nothing is imported; the command does the same on the file, also
// while a row it would change is locked by another program.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/BancoDeDados.h"
#include "app/Municipios.h"
#include "engine/dataset/Table.h"
#include "fiscal/StateCodes.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Text.h"
#include "tests/app/FormularioCTeSupport.h"

namespace formulario {
namespace {

using TLinhaMunc = std::array<std::string, 5>;
constexpr const char* kColunas[] = {"CODMUNCIBGE", "MUNC", "GRAFIA_ALTERNATIVA",
                                    "GRAFIA_SEM_ACENTO", "CODUF"};
constexpr char kCabecalho[] = "CODMUNCIBGE,MUNC,GRAFIA_ALTERNATIVA,GRAFIA_SEM_ACENTO,CODUF\n";

class Importacao : public testing::Test {
 protected:
  void SetUp() override {
    munc_ = std::make_unique<qor::TQorTable>();
    munc_->SetSessionName(app::kNomeSessao);
    munc_->SetDatabaseName(app::kNomeBanco);
    munc_->SetTableName("TABELA_MUNC");
    munc_->SetIndexName("PkTabelaMunc");
    munc_->Open();
  }

  std::vector<TLinhaMunc> Linhas() {
    munc_->Refresh();
    std::vector<TLinhaMunc> out;
    for (munc_->First(); !munc_->Eof(); munc_->Next()) {
      TLinhaMunc l;
      for (size_t c = 0; c < l.size(); ++c) l[c] = munc_->FieldByName(kColunas[c]).AsString();
      out.push_back(l);
    }
    return out;
  }
  std::string Nome(const std::string& codigo) {
    munc_->Refresh();
    return munc_->FindKey({rtl::Variant(codigo)}) ? munc_->FieldByName("MUNC").AsString() : "-";
  }
  // A code of the state that passes the check digit and is not in the table.
  std::string CodigoNovo(const std::string& uf) {
    for (int i = 9990; i > 0; --i) {
      const std::string codigo = uf + std::to_string(i) + "0";
      for (char d = '0'; d <= '9'; ++d) {
        std::string c = codigo.substr(0, 6) + d;
        if (fiscal::CodigoMunicipioEhValido(std::stoll(c)) && Nome(c) == "-") return c;
      }
    }
    return {};
  }

  BancoDeTeste banco_;
  std::unique_ptr<qor::TQorTable> munc_;
};

TEST_F(Importacao, AListaEscritaComoCSVEImportadaDeVoltaDaAsMesmasLinhas) {
  const std::vector<TLinhaMunc> antes = Linhas();
  ASSERT_EQ(antes.size(), 5570u);
  // Every field quoted, CR LF line ends and a byte-order mark: what a spreadsheet writes.
  std::string csv =
      "\xEF\xBB\xBF\"CODMUNCIBGE\",\"MUNC\",\"GRAFIA_ALTERNATIVA\","
      "\"GRAFIA_SEM_ACENTO\",\"CODUF\"\r\n";
  for (const TLinhaMunc& l : antes) {
    for (size_t c = 0; c < l.size(); ++c)
      csv += (c ? ",\"" : "\"") + rtl::StringReplace(l[c], "\"", "\"\"", true) + "\"";
    csv += "\r\n";
  }
  munc_->Close();
  munc_->EmptyTable();
  munc_->Open();
  ASSERT_EQ(munc_->RecordCount(), 0);
  const app::TResultadoImportacao r = app::ImportarMunicipios(*munc_, csv);
  EXPECT_TRUE(r.Importou()) << (r.recusas.empty() ? "" : r.recusas.front());
  EXPECT_EQ(r.incluidos, 5570);
  EXPECT_EQ(r.alterados, 0);
  EXPECT_EQ(Linhas(), antes);
  EXPECT_EQ(munc_->IndexName(), "PkTabelaMunc");  // the table's order as it was

  // A new spelling and a new municipality: one row replaced, one added, the others kept.
  const std::string novo = CodigoNovo("35");
  ASSERT_FALSE(novo.empty());
  const app::TResultadoImportacao r2 =
      app::ImportarMunicipios(*munc_, std::string(kCabecalho) + "3550308,São Paulo,Sampa,,35\n" +
                                          novo + ",\"Vila \"\"Nova\"\", D'Oeste\",,,35\n\n");
  EXPECT_TRUE(r2.Importou()) << (r2.recusas.empty() ? "" : r2.recusas.front());
  EXPECT_EQ(r2.incluidos, 1);
  EXPECT_EQ(r2.alterados, 1);
  EXPECT_EQ(munc_->RecordCount(), 5571);
  ASSERT_TRUE(munc_->FindKey({rtl::Variant("3550308")}));
  EXPECT_EQ(munc_->FieldByName("GRAFIA_ALTERNATIVA").AsString(), "Sampa");
  EXPECT_EQ(munc_->FieldByName("GRAFIA_SEM_ACENTO").AsString(), "SAO PAULO");  // derived
  EXPECT_EQ(Nome(novo), "Vila \"Nova\", D'Oeste");
}

// What other systems write around the lines: lines of blanks (a spreadsheet's "empty" rows, a
// tab, a lone CR), blanks around fields, and names whose accents come decomposed. The letters
// are stored as the name shows them, and the spelling without accents is derived from them.
TEST_F(Importacao, LinhasDeBrancosEAcentosDecompostos) {
  const std::string csv = std::string(kCabecalho) + "   \n\t\r\n\r" +
                          " 3550308 , Sa\xCC\x83o Paulo ,,, 35\n" +
                          "   \r\n4314902,\"Porto Alegre\",\"Porto A\xCC\x81gil\",,43\n  ";
  const app::TResultadoImportacao r = app::ImportarMunicipios(*munc_, csv);
  EXPECT_EQ(r.recusas, std::vector<std::string>{});
  EXPECT_EQ(r.alterados, 2);
  EXPECT_EQ(r.incluidos, 0);
  ASSERT_TRUE(munc_->FindKey({rtl::Variant("3550308")}));
  EXPECT_EQ(munc_->FieldByName("MUNC").AsString(), "São Paulo");
  EXPECT_EQ(munc_->FieldByName("GRAFIA_SEM_ACENTO").AsString(), "SAO PAULO");
  ASSERT_TRUE(munc_->FindKey({rtl::Variant("4314902")}));
  EXPECT_EQ(munc_->FieldByName("GRAFIA_ALTERNATIVA").AsString(), "Porto Ágil");
  EXPECT_EQ(munc_->RecordCount(), 5570);

  // Sixty letters fit, also when they came as 120 code points; the 61st is refused.
  std::string decomposto;
  for (int i = 0; i < 60; ++i) decomposto += "a\xCC\x83";
  const app::TResultadoImportacao r2 = app::ImportarMunicipios(
      *munc_, std::string(kCabecalho) + "3550308,São Paulo," + decomposto + ",,35\n");
  EXPECT_EQ(r2.recusas, std::vector<std::string>{});
  const app::TResultadoImportacao r3 = app::ImportarMunicipios(
      *munc_, std::string(kCabecalho) + "3550308,São Paulo,b" + decomposto + ",,35\n");
  EXPECT_EQ(r3.recusas,
            std::vector<std::string>{"Linha 2: GRAFIA_ALTERNATIVA com 61 caracteres (máximo 60)"});
  ASSERT_TRUE(munc_->FindKey({rtl::Variant("3550308")}));
  std::string sessentaAs;
  for (int i = 0; i < 60; ++i) sessentaAs += "ã";
  EXPECT_EQ(munc_->FieldByName("GRAFIA_ALTERNATIVA").AsString(), sessentaAs);

  // More lines than the list may have: refused as a whole, however short the lines.
  std::string muitas = kCabecalho;
  for (size_t i = 0; i <= app::kMaximoLinhasCSV; ++i) muitas += ",\n";
  const app::TResultadoImportacao r4 = app::ImportarMunicipios(*munc_, muitas);
  EXPECT_EQ(r4.recusas, std::vector<std::string>{"O arquivo tem mais de 100000 linhas"});
}

TEST_F(Importacao, CadaLinhaRecusadaEhNomeadaENadaEhImportado) {
  const std::string longo(61, 'A');
  const struct {
    std::string texto;  // after the header
    std::vector<std::string> recusas;
  } casos[] = {
      {"3550309,São Paulo,,,35\n", {"Linha 2: CODMUNCIBGE 3550309 com dígito verificador errado"}},
      {"3550308,São Paulo,,,33\n", {"Linha 2: CODMUNCIBGE 3550308 não começa pelo CODUF 33"}},
      {"3550308," + longo + ",,,35\n", {"Linha 2: MUNC com 61 caracteres (máximo 60)"}},
      {"3550308,São Paulo," + longo + ",,35\n",
       {"Linha 2: GRAFIA_ALTERNATIVA com 61 caracteres (máximo 60)"}},
      {"3550308,São Paulo,,ÁÉÍÓÚ" + longo.substr(0, 56) + ",35\n",
       {"Linha 2: GRAFIA_SEM_ACENTO com 61 caracteres (máximo 60)"}},
      {"355030,São Paulo,,,35\n", {"Linha 2: CODMUNCIBGE \"355030\" não tem 7 dígitos"}},
      {"3550308,São Paulo,,,3\n", {"Linha 2: CODUF \"3\" não é código de UF"}},
      // A code field is quoted without what a terminal would act on, and not at any length.
      {"3550308\x1B]0;x\x07y,São Paulo,,,35\n",
       {"Linha 2: CODMUNCIBGE \"3550308[ESC]]0;x[7]y\" não tem 7 dígitos"}},
      {"3550308,São Paulo,,,3\xC3\xA3" + std::string(100, '5') + "\n",
       {"Linha 2: CODUF \"3[195][163]" + std::string(17, '5') + "...\" não é código de UF"}},
      {"3550308,,,,35\n", {"Linha 2: MUNC vazio"}},
      {"3550308,São Paulo,,,35,x\n", {"Linha 2: 6 campos em vez de 5"}},
      {"3550308,São 漢 Paulo,,,35\n",
       {"Linha 2: MUNC tem o caractere \"漢\", que a tabela não guarda"}},
      {"3550308,São\tPaulo,,,35\n", {"Linha 2: MUNC tem um caractere de controle"}},
      {"3550308,\"São\" Paulo,,,35\n", {"Linha 2: texto depois das aspas de um campo"}},
      {"3550308,\"São Paulo,,,35\n", {"Linha 2: aspas sem fechamento"}},
      {"3550308,S\xE3o Paulo,,,35\n", {"Linha 2: MUNC não é texto UTF-8"}},
      // Every refused line is named, counted from the header; the good ones are not.
      {"3304557,Rio de Janeiro,,,33\n1100015,X,,,12\n\n3304557,Rio,,,33\n9999999,Y,,,99\n",
       {"Linha 3: CODMUNCIBGE 1100015 não começa pelo CODUF 12",
        "Linha 5: CODMUNCIBGE 3304557 repetido",
        "Linha 6: CODUF \"99\" não é código de UF"}},  // 9999999 is abroad, no municipality
  };
  const std::vector<TLinhaMunc> antes = Linhas();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.texto);
    const app::TResultadoImportacao r =
        app::ImportarMunicipios(*munc_, kCabecalho + caso.texto + "4314902,Porto Alegre,X,,43\n");
    EXPECT_EQ(r.recusas, caso.recusas);
    EXPECT_EQ(r.incluidos + r.alterados, 0);
  }
  const struct {
    std::string texto;
    std::string recusa;
  } arquivos[] = {
      {"", "Linha 1: falta o cabeçalho"},
      {"CODMUNCIBGE;MUNC;GRAFIA_ALTERNATIVA;GRAFIA_SEM_ACENTO;CODUF\n4314902;Porto Alegre;;;43\n",
       "Linha 1: o cabeçalho deve ser "
       "CODMUNCIBGE,MUNC,GRAFIA_ALTERNATIVA,GRAFIA_SEM_ACENTO,CODUF"},
      {std::string(kCabecalho) + std::string(app::kMaximoBytesCSV, '\n'),
       "O arquivo tem mais de 16 MB"},
  };
  for (const auto& a : arquivos) {
    const app::TResultadoImportacao r = app::ImportarMunicipios(*munc_, a.texto);
    EXPECT_EQ(r.recusas, std::vector<std::string>{a.recusa});
  }
  EXPECT_EQ(Linhas(), antes);
  EXPECT_EQ(Nome("4314902"), "Porto Alegre");
}

// The command on the database file, in a process of its own while this one has the file open.
TEST_F(Importacao, OComandoImportaNoArquivoOuNaoImportaNada) {
  testsupport::ScratchDir pasta;
  const std::string csv = pasta / "lista.csv";
  const std::string novo = CodigoNovo("43");
  auto comando = [&](const std::string& extra) {
    return testsupport::RunCommand(std::string(TRELM_IMPORTAR_MUNICIPIOS) + " " + extra);
  };
  testsupport::WriteFile(
      csv, kCabecalho + novo + ",Nova Esperança do Sul,,,43\n" + "3550308,São Paulo,Sampa,,35\n");
  // Rows of a program that has the file open stay locked for it: refused, nothing written.
  munc_->Refresh();
  ASSERT_TRUE(munc_->FindKey({rtl::Variant("3550308")}));
  munc_->Edit();
  auto r =
      comando("--banco " + testsupport::Quote(banco_.Arquivo()) + " " + testsupport::Quote(csv));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Nada foi importado: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Qor Engine Error"), std::string::npos) << r.output;
  munc_->Cancel();
  EXPECT_EQ(Nome(novo), "-");

  r = comando("--banco " + testsupport::Quote(banco_.Arquivo()) + " " + testsupport::Quote(csv));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "Municípios importados: 1 incluídos, 1 alterados\n");
  EXPECT_EQ(Nome(novo), "Nova Esperança do Sul");

  testsupport::WriteFile(csv, std::string(kCabecalho) + "4314902,Porto Alegre,,,43\n" +
                                  "4314903,Porto Alegre,,,43\n" + "4314902,Porto Alegre,,,43\n");
  r = comando("--banco " + testsupport::Quote(banco_.Arquivo()) + " " + testsupport::Quote(csv));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Linha 3: CODMUNCIBGE 4314903 com dígito verificador errado\n"
            "Linha 4: CODMUNCIBGE 4314902 repetido\n"
            "Nada foi importado: 2 linhas recusadas\n");

  // The data root's file when no other is named; a missing file is not made.
  r = testsupport::RunCommand("TRELMCTE_DATA_DIR=" + testsupport::Quote(pasta.Path().string()) +
                              " " + TRELM_IMPORTAR_MUNICIPIOS + " " + testsupport::Quote(csv));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("não existe"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(pasta.Path() / "Dados"));
  EXPECT_EQ(comando("").status, 2);
}

}  // namespace
}  // namespace formulario
