// The generation's and the filling's rules case by case: the numeric code, amounts, the ICMS
// situations and delivery forecasts (each judged by the official schema), absent parties, the
// registrations of the parties and of the issuer, numbered pairs, and a document written by
// another system coming back through the form.
#include <gtest/gtest.h>

#include <QPushButton>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "app/Configuracao.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "tests/app/FormularioCTeSupport.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace formulario {
namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;

class Casos : public Janela {
 protected:
  void SetUp() override {
    Janela::SetUp();
    PreencherTudo(*janela_);
  }
  fiscal::TCTe& Gerar(const std::string& numero = "123") {
    janela_->GerarCTe(numero);
    return janela_->ZefoCTe1().Conhecimentos().Items(0).CTe();
  }
  // The text of the conversion error the generation must end with; a generated document is a
  // failure, shown by the start of `mostrar` of its XML.
  std::string Recusa(const std::string& numero = "123", size_t mostrar = 0) {
    try {
      Gerar(numero);
    } catch (const rtl::EConvertError& e) {
      return e.what();
    }
    ADD_FAILURE() << "generated "
                  << janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML().substr(mostrar, 80);
    return {};
  }
  // Each edit set to its text ends the generation with `mensagem` naming it; the edit is put
  // back after.
  void RecusadosNomeandoOEdit(std::initializer_list<std::pair<const char*, const char*>> casos,
                              const std::string& mensagem) {
    for (const auto& [edit, texto] : casos) {
      SCOPED_TRACE(edit);
      const std::string antes = De(*janela_, edit);
      Por(*janela_, edit, texto);
      EXPECT_EQ(Recusa(), mensagem + "\rConteúdo: " + texto + "\rCampo: " + edit + "\rInstrução: ");
      Por(*janela_, edit, antes);
    }
  }
  // A second window, its form filled from the document `xml`.
  void CarregarNaOutra(const std::string& xml) {
    outra_ = NovaJanela();
    auto& lista = outra_->ZefoCTe1().Conhecimentos();
    lista.Clear();
    ASSERT_TRUE(lista.LoadFromString(xml));
    outra_->PreencherCamposComValoresDeZefoCTe1();
  }
  std::string Proximo() {
    return app::LerIni(app::kArquivoIni, "Config", "ProximoNumero", "<ausente>");
  }
  // Imports the document `xml` through the import button: it must be refused with an error
  // holding `motivo`, the form's fields and the tables left as they were.
  void ImportacaoRecusada(const std::string& xml, const std::string& motivo) {
    const fs::path arquivo = scratch_.Path() / "importado.xml";
    testsupport::WriteFile(arquivo, xml);
    const auto tabelas = Tabelas(janela_->DM());
    std::vector<std::pair<std::string, std::string>> campos;
    for (const auto& [nome, valor] : CamposDoFormulario())
      campos.push_back({nome, De(*janela_, nome)});
    dialogos_->Shown.clear();
    dialogos_->FileAnswers = {arquivo.string()};
    janela_->findChild<QPushButton*>("BttnImportarXML")->click();
    ASSERT_EQ(dialogos_->Shown.size(), 2u);  // the open dialog, then the refusal
    EXPECT_EQ(dialogos_->Shown[1].kind, "error");
    EXPECT_NE(dialogos_->Shown[1].text.find(motivo), std::string::npos) << dialogos_->Shown[1].text;
    for (const auto& [nome, valor] : campos) EXPECT_EQ(De(*janela_, nome), valor) << nome;
    EXPECT_EQ(Tabelas(janela_->DM()), tabelas);
  }
};

TEST_F(Casos, TheRunningNumericCodeAdvancesOnlyWhenReadAndTheTypedOneIsUsed) {
  // Missing key: 1, then 2.
  EXPECT_EQ(Gerar().ide().cCT, 1);
  EXPECT_EQ(Gerar().ide().cCT, 2);
  EXPECT_EQ(Proximo(), "3");

  // The key holds the code in eight digits: the last one is followed by 1, and a value the key
  // cannot hold (edited by hand), or zero or less, which the component would replace by a random
  // code, is refused like one that is no number.
  const struct {
    const char* valor;
    bool falha;
    int cCT;
    const char* seguinte;
  } casos[] = {
      {"", false, 1, "2"},       {"41", false, 41, "42"},  {"99999999", false, 99999999, "1"},
      {"abc", true, 0, nullptr}, {"7x", true, 0, nullptr}, {"100000000", true, 0, nullptr},
      {"0", true, 0, nullptr},   {"-3", true, 0, nullptr}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    app::GravarIni(app::kArquivoIni, "Config", "ProximoNumero", c.valor);
    if (c.falha) {
      EXPECT_THROW(Gerar(), rtl::EConvertError);
      EXPECT_EQ(Proximo(), c.valor);  // left as it was
    } else {
      EXPECT_EQ(Gerar().ide().cCT, c.cCT);
      EXPECT_EQ(Proximo(), c.seguinte);
    }
  }

  // An empty place-of-issue code fails before the key is read.
  app::GravarIni(app::kArquivoIni, "Config", "ProximoNumero", "50");
  Por(*janela_, "EdtCodEmisCTe", "");
  EXPECT_THROW(Gerar(), rtl::EConvertError);
  EXPECT_EQ(Proximo(), "50");
  Por(*janela_, "EdtCodEmisCTe", "3550308");

  // The code typed under "Informar Código Numérico" is the document's; the running one stays.
  Por(*janela_, "ChkBxCodNum", "1");
  Por(*janela_, "EdtCodNum", "4321");
  EXPECT_EQ(Gerar().ide().cCT, 4321);
  EXPECT_EQ(Proximo(), "50");
}

// The key holds the series in three digits and the number in nine. A series of four digits or a
// number of ten made a key of the wrong length, and a negative one a key with a minus sign, which
// "Salvar XML" wrote without a word; they are refused naming their edit.
TEST_F(Casos, ASeriesOrNumberTheKeyCannotHoldIsRefused) {
  const struct {
    const char* serie;
    const char* numero;
    const char* recusado;  // the edit named, or nullptr
  } casos[] = {{"999", "999999999", nullptr},  {"0", "1", nullptr},
               {"1000", "123", "EdtSerieCTe"}, {"-1", "123", "EdtSerieCTe"},
               {"1", "1000000000", "EdtNCT"},  {"1", "-5", "EdtNCT"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.serie) + " " + c.numero);
    Por(*janela_, "EdtSerieCTe", c.serie);
    if (c.recusado != nullptr) {
      const std::string erro = Recusa(c.numero, 60);
      EXPECT_NE(erro.find(std::string("Campo: ") + c.recusado), std::string::npos) << erro;
      continue;
    }
    Gerar(c.numero);
    cte::Conhecimento& doc = janela_->ZefoCTe1().Conhecimentos().Items(0);
    doc.GerarXML();
    const std::string chave = doc.NumID();
    ASSERT_EQ(chave.size(), 44u) << chave;
    EXPECT_TRUE(fiscal::ChaveAcessoEhValida(chave)) << chave;
    EXPECT_EQ(chave.substr(22, 3), fiscal::InteiroComZeros(std::stoi(c.serie), 3));
    EXPECT_EQ(chave.substr(25, 9), fiscal::InteiroComZeros(std::stoi(c.numero), 9));
  }
}

// The form holds a CT-e of model 57. Another model typed into EdtModeloCTe made a document of
// that model from the form's groups: for 67 a CT-e OS without any of the parties, which "Salvar
// XML" wrote as the document and signing then failed on. It is refused naming the edit, before
// the running numeric code is taken.
TEST_F(Casos, OnlyModel57IsGenerated) {
  for (const char* modelo : {"67", "58", "00", "-5"}) {
    SCOPED_TRACE(modelo);
    Por(*janela_, "EdtModeloCTe", modelo);
    try {
      Gerar();
      ADD_FAILURE() << "generated, root "
                    << janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML().substr(38, 30);
    } catch (const rtl::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("EdtModeloCTe"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Proximo(), "<ausente>");
  }
  Por(*janela_, "EdtModeloCTe", "57");
  EXPECT_EQ(Gerar().ide().modelo, 57);
  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML().find("<CTeOS"),
            std::string::npos);
}

// The key holds eight digits of numeric code: a typed code is the key's as typed, or refused
// naming its edit. A longer one lost its last digit in the key, and zero or a negative one was
// replaced by a random code, each without a word.
TEST_F(Casos, ATypedNumericCodeIsTheKeysOrIsRefused) {
  app::GravarIni(app::kArquivoIni, "Config", "ProximoNumero", "50");
  Por(*janela_, "ChkBxCodNum", "1");
  const struct {
    const char* texto;
    int cCT;  // 0: refused
  } casos[] = {{"99999999", 99999999}, {"00000007", 7}, {"1", 1}, {"123456789", 0}, {"0", 0},
               {"00000000", 0},        {"-1", 0},       {"-2", 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Por(*janela_, "EdtCodNum", c.texto);
    if (c.cCT == 0) {
      const std::string erro = Recusa();
      EXPECT_NE(erro.find("EdtCodNum"), std::string::npos) << erro;
    } else {
      Gerar();
      cte::Conhecimento& doc = janela_->ZefoCTe1().Conhecimentos().Items(0);
      doc.GerarXML();
      const std::string chave = doc.NumID();
      ASSERT_EQ(chave.size(), 44u) << chave;
      EXPECT_TRUE(fiscal::ChaveAcessoEhValida(chave)) << chave;
      EXPECT_EQ(chave.substr(35, 8), fiscal::InteiroComZeros(c.cCT, 8));
      EXPECT_EQ(doc.CTe().ide().cCT, c.cCT);
    }
    EXPECT_EQ(Proximo(), "50");
  }
}

TEST_F(Casos, AmountsAreRoundedToCentsHalvesToEven) {
  const struct {
    const char* texto;
    double valor;
  } casos[] = {{"10,125", 10.12},
               {"10,135", 10.14},
               {"10,126", 10.13},
               {"", 0},
               {"1234,565", 1234.56},
               // Thousand separators, as the billing amounts take them.
               {"1.234,56", 1234.56},
               {"1.234.567,891", 1234567.89},
               // Past four decimals the digits decide, not a half made by a first rounding.
               {"0,12505", 0.13},
               {"0,12495", 0.12},
               {"2,675", 2.68},
               {"0,1250000001", 0.13}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Por(*janela_, "EdtVlrTotalPrestServ", c.texto);
    Por(*janela_, "EdtVlrComponente2", c.texto);
    fiscal::TCTe& cte = Gerar();
    EXPECT_DOUBLE_EQ(cte.vPrest().vTPrest, c.valor);
    // A component with a name and no value is no component.
    const int componentes = cte.vPrest().Comp().Count();
    EXPECT_EQ(componentes, c.texto[0] == '\0' ? 2 : 3);
    if (c.texto[0] != '\0') {
      EXPECT_DOUBLE_EQ(cte.vPrest().Comp()[1].vComp, c.valor);
    }
  }
}

// An amount past what the document's values can hold ends the generation with the box naming
// the edit, as a text that is no number does, instead of a bare conversion error.
TEST_F(Casos, AmountsPastTheCurrencyRangeNameTheirEdit) {
  for (const char* texto : {"9999999999999999", "1e15", "-1e300"}) {
    SCOPED_TRACE(texto);
    dialogos_->Shown.clear();
    Por(*janela_, "EdtVlrTotalPrestServ", texto);
    EXPECT_THROW(Gerar(), rtl::EAbort);
    ASSERT_EQ(dialogos_->Shown.size(), 1u);
    EXPECT_NE(dialogos_->Shown[0].text.find("Campo: EdtVlrTotalPrestServ"), std::string::npos);
  }
}

// A CEP written as people write it ("13010-100") goes into the document as its number, for the
// parties and the issuer alike; a text that is no number names its edit instead of the address
// going without its CEP.
TEST_F(Casos, CepsTypedWithTheirPunctuationKeepTheirNumber) {
  const struct {
    const char* texto;
    int cep;
  } casos[] = {{"13010-100", 13010100}, {"13.010-100", 13010100}, {" 13010 100 ", 13010100},
               {"01001-000", 1001000},  {"13010100", 13010100},   {"", 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    for (const char* edit : {"EdtRemetCep", "EdtDestCep", "EdtCEP"}) Por(*janela_, edit, c.texto);
    fiscal::TCTe& cte = Gerar();
    EXPECT_EQ(cte.rem().enderReme().CEP, c.cep);
    EXPECT_EQ(cte.dest().enderDest().CEP, c.cep);
    EXPECT_EQ(cte.emit().enderEmit().CEP, c.cep);
    EXPECT_TRUE(dialogos_->Shown.empty());
  }
  for (const char* edit : {"EdtRemetCep", "EdtDestCep", "EdtCEP"}) Por(*janela_, edit, "13010100");
  for (const char* edit : {"EdtRemetCep", "EdtCEP"}) {
    SCOPED_TRACE(edit);
    Por(*janela_, edit, "1301O-100");
    EXPECT_THROW(Gerar(), rtl::EAbort);
    ASSERT_EQ(dialogos_->Shown.size(), 1u);
    EXPECT_NE(dialogos_->Shown[0].text.find(std::string("Campo: ") + edit), std::string::npos);
    dialogos_->Shown.clear();
    Por(*janela_, edit, "13010100");
  }
}

// An access key pasted into a grid as the DANFE and the DACTE print it, in groups of four digits,
// or with dots, and a driver's CPF typed with its punctuation, go into the document with all
// their digits: the cells kept the first 44 (or 11) characters of the text, so the key went out
// with its last eight digits lost. A text with more digits than its column holds is refused.
TEST_F(Casos, KeysAndCpfsTypedInTheGridsAsPrintedKeepEveryDigit) {
  app::TDM1& dm = janela_->DM();
  for (db::TDataSet* t : {&dm.TbInfNFe(), &dm.TbDocAnt(), &dm.TbMoto()}) dm.EsvaziarTabela(*t);
  Linha(dm.TbInfNFe(), {{"Chave", "3518 0433 0001 6700 0101 5500 1000 0045 6711 0203 0401"}});
  Linha(dm.TbInfNFe(), {{"Chave", "35.1804.60746948000112.55.002.000000999.1.50607080.0"}});
  Linha(dm.TbDocAnt(),
        {{"CNPJCPF", kCnpjDocAnt1}, {"IE", "1"}, {"UF", "SP"}, {"RazaoSocial", "A"}});
  Linha(dm.TbDocAnt2(), {{"Chave", " 3518-0411-2223-3300-0181-5700-1000-0000-7711-1223-3443 "}});
  Linha(dm.TbMoto(), {{"CPF", "111.444.777-35"}, {"Nome", "MOTORISTA"}});
  const fiscal::TCTe& cte = Gerar();
  const auto& nfe = cte.infCTeNorm().infDoc().infNFe();
  ASSERT_EQ(nfe.Count(), 2);
  EXPECT_EQ(nfe[0].chave, kChaveNFe1);
  EXPECT_EQ(nfe[1].chave, kChaveNFe2);
  ASSERT_EQ(cte.infCTeNorm().docAnt().emiDocAnt().Count(), 1);
  EXPECT_EQ(cte.infCTeNorm().docAnt().emiDocAnt()[0].idDocAnt()[0].idDocAntEle()[0].chCTe,
            kChaveCTe1);
  ASSERT_EQ(cte.infCTeNorm().rodo().moto().Count(), 1);
  EXPECT_EQ(cte.infCTeNorm().rodo().moto()[0].CPF, kCpfExped);

  // One digit too many, or a text no key: refused, the cell keeps what it had.
  db::TDataSet& t = dm.TbInfNFe();
  t.First();
  t.Edit();
  EXPECT_THROW(
      t.FieldByName("Chave").SetText("3518 0433 0001 6700 0101 5500 1000 0045 6711 0203 04011"),
      rtl::Exception);
  EXPECT_EQ(t.FieldByName("Chave").AsString(), kChaveNFe1);
  t.Cancel();
  // A pick-list entry and other texts keep their first characters, as before.
  Linha(dm.TbInfCargaCTe(), {{"CodUnidMed", "02-TON"}, {"TipoMedida", "PESO"}, {"Qtde", "1"}});
  dm.TbInfCargaCTe().Last();
  EXPECT_EQ(dm.TbInfCargaCTe().FieldByName("CodUnidMed").AsString(), "02");
}

// An access key pasted into the form's key edits as the DANFE and the DACTE print it, in groups
// of four digits or with dots and dashes, goes into the document as its 44 digits: as typed, it
// went out with its blanks and the authority's layout refused the document.
TEST_F(Casos, KeysTypedIntoTheFormsEditsAsPrintedGoOutAsTheirDigits) {
  auto grupos = [](const std::string& chave, char separador) {
    std::string r;
    for (size_t i = 0; i < chave.size(); i += 4)
      r += (i ? std::string(1, separador) : "") + chave.substr(i, 4);
    return r;
  };
  fiscal::TCTe* cte = nullptr;
  const struct {
    const char* edit;
    std::string digitado;
    std::function<std::string()> lido;
  } casos[] = {
      {"EdtChaveAcesCTe", grupos(kChaveCTe1, ' '), [&] { return cte->ide().refCTe; }},
      {"EdtChvAcessCteSubst", " " + grupos(kChaveCTe1, '.') + " ",
       [&] { return cte->infCTeNorm().infCteSub().chCte; }},
      {"EdtChvAcessCTeTomad", grupos(kChaveCTe1, '-'),
       [&] { return cte->infCTeNorm().infCteSub().tomaICMS().refCte; }},
      {"EdtChvAcessCTeComp", grupos(kChaveCTe1, '/'), [&] { return cte->infCteComp().chave; }},
      {"EdtChvAcessCTeAnular", grupos(kChaveCTe1, ' '), [&] { return cte->infCteAnu().chCTe; }},
  };
  Por(*janela_, "RdBttnTomadContribICMS", "1");
  Por(*janela_, "RdBttnChvAcessCTeTomad", "1");
  for (const auto& c : casos) Por(*janela_, c.edit, c.digitado);
  cte = &Gerar();
  for (const auto& c : casos) EXPECT_EQ(c.lido(), kChaveCTe1) << c.edit;
  // A text that is no key even so goes as typed, for the validation to name it.
  Por(*janela_, "EdtChaveAcesCTe", "chave 3518");
  cte = &Gerar();
  EXPECT_EQ(cte->ide().refCTe, "chave 3518");
}

// The state of a previous documents' issuer typed into its grid in small letters or between
// blanks goes out as that state: "sp" went into the document as typed and the authority refused
// it, and " sp" was cut to " s" by the column. A text that names no state, where it goes with
// the issuer's IE, ends the generation with an error naming the issuer, rather than a document
// the authority refuses; an issuer without a registration writes no state.
TEST_F(Casos, AnIssuersStateTypedInSmallLettersIsThatState) {
  app::TDM1& dm = janela_->DM();
  const struct {
    const char* digitado;
    const char* uf;  // nullptr: refused
  } casos[] = {{"sp", "SP"}, {" rj", "RJ"},   {"Pr ", "PR"},  {"\tmg", "MG"}, {"EX", "EX"},
               {"SP", "SP"}, {"XX", nullptr}, {"s", nullptr}, {"", nullptr}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitado);
    dm.EsvaziarTabela(dm.TbDocAnt());
    Linha(dm.TbDocAnt(),
          {{"CNPJCPF", kCnpjDocAnt1}, {"IE", "1"}, {"UF", c.digitado}, {"RazaoSocial", "A"}});
    Linha(dm.TbDocAnt2(), {{"Chave", kChaveCTe1}});
    if (c.uf == nullptr) {
      const std::string erro = Recusa();
      EXPECT_NE(erro.find("UF do emitente de documentos anteriores"), std::string::npos) << erro;
      EXPECT_NE(erro.find(kCnpjDocAnt1), std::string::npos) << erro;
      continue;
    }
    const fiscal::TCTe& cte = Gerar();
    ASSERT_EQ(cte.infCTeNorm().docAnt().emiDocAnt().Count(), 1);
    EXPECT_EQ(cte.infCTeNorm().docAnt().emiDocAnt()[0].UF, c.uf);
    const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    EXPECT_NE(xml.find(std::string("<UF>") + c.uf + "</UF><xNome>A</xNome>"), std::string::npos);
  }
  for (const char* ie : {"", "ISENTO"}) {
    SCOPED_TRACE(ie);
    dm.EsvaziarTabela(dm.TbDocAnt());
    Linha(dm.TbDocAnt(), {{"CNPJCPF", kCnpjDocAnt1}, {"IE", ie}, {"UF", ""}, {"RazaoSocial", "A"}});
    Linha(dm.TbDocAnt2(), {{"Chave", kChaveCTe1}});
    EXPECT_EQ(Gerar().infCTeNorm().docAnt().emiDocAnt().Count(), 1);
  }
}

// A new vehicle's chassis typed in small letters or between blanks goes out as that chassis, in
// the capitals the document holds it in: it went out as typed, which the authority refuses, and a
// blank before it had the cell cut its last character.
TEST_F(Casos, AChassisTypedInSmallLettersIsThatChassis) {
  app::TDM1& dm = janela_->DM();
  for (const char* digitado :
       {"9bwzzz377vt004251", " 9BWZZZ377VT004251", "9BWzzz377vt004251 ", "9BWZZZ377VT004251"}) {
    SCOPED_TRACE(digitado);
    dm.EsvaziarTabela(dm.TbVeicNovos());
    Linha(dm.TbVeicNovos(), {{"Chassi", digitado},
                             {"cCor", "001"},
                             {"xCor", "PRATA"},
                             {"cMod", "123456"},
                             {"vUnit", "45000"},
                             {"vFrete", "800"}});
    const fiscal::TCTe& cte = Gerar();
    ASSERT_EQ(cte.infCTeNorm().veicNovos().Count(), 1);
    EXPECT_EQ(cte.infCTeNorm().veicNovos()[0].chassi, "9BWZZZ377VT004251");
  }
}

// A CEP that begins with a zero (all of the state of São Paulo's capital, 01000-000 to
// 05999-999) comes back into the form with its eight digits, as the document writes it: the
// form showed "1001000", which is no CEP. Each party's CEP, the taker's of its own included.
TEST_F(Casos, CepsBeginningWithZeroComeBackWithTheirEightDigits) {
  const char* const ceps[] = {"EdtRemetCep", "EdtDestCep", "EdtExpedCep", "EdtRecebCep",
                              "EdtTomCEP"};
  Por(*janela_, "CmbBxTomador", "Outros");
  const std::pair<const char*, const char*> tomador[] = {{"EdtTomCpfCnpj", kCnpjReceb},
                                                         {"EdtTomInscEstd", "333444555666"},
                                                         {"EdtTomRazSoc", "TOMADOR"},
                                                         {"EdtTomLogr", "RUA"},
                                                         {"EdtTomNum", "1"},
                                                         {"EdtTomBairro", "CENTRO"},
                                                         {"EdtTomMunc", "SAO PAULO"},
                                                         {"EdtTomCod", "3550308"},
                                                         {"EdtTomUF", "35"},
                                                         {"CmbBxTomPais", "BRASIL"}};
  for (const auto& [n, v] : tomador) Por(*janela_, n, v);
  for (const char* edit : ceps) Por(*janela_, edit, "01001-000");
  Gerar();
  const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  ASSERT_NE(xml.find("<CEP>01001000</CEP>"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(CarregarNaOutra(xml));
  for (const char* edit : ceps) EXPECT_EQ(De(*outra_, edit), "01001000") << edit;
  PreencherEmitente(*outra_);
  outra_->GerarCTe("123");
  EXPECT_EQ(outra_->ZefoCTe1().Conhecimentos().Items(0).CTe().rem().enderReme().CEP, 1001000);
}

// A state typed as its letters, or a required code left empty, ends the generation with an error
// that names the edit, instead of a bare "'SP' is not a valid integer value" that leaves the
// operator to guess which of the form's states or codes it was; "Salvar XML" shows it so.
TEST_F(Casos, RequiredCodesThatAreNoNumberNameTheirEdit) {
  RecusadosNomeandoOEdit({{"EdtRemetUF", "SP"},
                          {"EdtDestUF", ""},
                          {"EdtExpedUF", "3 5"},
                          {"EdtUFEmisCTe", "SP"},
                          {"EdtUFInicPrest", "S"},
                          {"EdtCodEmisCTe", ""},
                          {"EdtRemetCod", "3550308a"},
                          {"EdtUF", "SP"}},
                         "Erro na conversão para número inteiro.");
  dialogos_->Shown.clear();
  Por(*janela_, "EdtRemetUF", "SP");
  janela_->findChild<QPushButton*>("BttnSalvarXML")->click();
  ASSERT_EQ(dialogos_->Shown.size(), 1u);
  EXPECT_NE(dialogos_->Shown[0].text.find("Cód. 1: Erro na geração do XML do CTe."),
            std::string::npos);
  EXPECT_NE(dialogos_->Shown[0].text.find("Campo: EdtRemetUF"), std::string::npos);
}

// A number that is the code of no state (the "-1" a foreign party loads with, or one typed by
// hand) ends the generation naming its edit: the address went without its UF, and "Salvar XML"
// wrote that document.
TEST_F(Casos, StateCodesOfNoStateNameTheirEdit) {
  RecusadosNomeandoOEdit({{"EdtRemetUF", "-1"},
                          {"EdtDestUF", "99"},
                          {"EdtExpedUF", "0"},
                          {"EdtRecebUF", "36"},
                          {"EdtUFEmisCTe", "-1"},
                          {"EdtUFInicPrest", "10"},
                          {"EdtUFTermPrest", "-1"},
                          {"EdtUF", "54"}},
                         "Código de UF que não é o de um estado.");
  // The taker of its own likewise.
  for (const auto& [n, v] : {std::pair<const char*, const char*>{"CmbBxTomador", "Outros"},
                             {"EdtTomRazSoc", "TOMADOR LTDA"},
                             {"EdtTomCod", "4106902"},
                             {"EdtTomUF", "-1"}})
    Por(*janela_, n, v);
  EXPECT_THROW(Gerar(), rtl::EConvertError);
  Por(*janela_, "EdtTomUF", "41");
  EXPECT_EQ(Gerar().ide().toma4().enderToma().UF, "PR");

  // Nothing is saved.
  dialogos_->Shown.clear();
  dialogos_->FileAnswers = {(scratch_.Path() / "salvo.xml").string()};
  Por(*janela_, "EdtDestUF", "-1");
  janela_->findChild<QPushButton*>("BttnSalvarXML")->click();
  ASSERT_EQ(dialogos_->Shown.size(), 1u);
  EXPECT_NE(dialogos_->Shown[0].text.find("Campo: EdtDestUF"), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch_.Path() / "salvo.xml"));
}

// A paper invoice's weight keeps the three decimals of its kilograms in the document, as the
// table keeps them; its amounts are cents.
TEST_F(Casos, InvoiceWeightsKeepThreeDecimals) {
  Linha(janela_->DM().TbInfNF(), {{"mod", "01"},
                                  {"Serie", "1"},
                                  {"nDoc", "10"},
                                  {"nPeso", "1234,567"},
                                  {"vNF", "1234,565"},
                                  {"vBC", "0,12505"},
                                  {"vST", "1e-100"}});
  fiscal::TCTe& c = Gerar();
  ASSERT_EQ(c.infCTeNorm().infDoc().infNF().Count(), 1);
  const auto& nf = c.infCTeNorm().infDoc().infNF()[0];
  EXPECT_DOUBLE_EQ(nf.nPeso, 1234.567);
  EXPECT_DOUBLE_EQ(nf.vNF, 1234.56);
  EXPECT_DOUBLE_EQ(nf.vBC, 0.13);
  EXPECT_EQ(nf.vST, 0);
  const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  EXPECT_NE(xml.find("<nPeso>1234.567</nPeso>"), std::string::npos);
  EXPECT_NE(xml.find("<vNF>1234.56</vNF>"), std::string::npos);
}

TEST_F(Casos, IcmsSituationsFillTheirGroups) {
  const struct {
    const char* texto;
    fiscal::TpcnCSTIcms cst;
    std::function<double(const fiscal::TICMS&)> valor;  // the amount typed in EdtIcmsVlrBC
    bool obsSimples;
  } casos[] = {
      {"00 - Tributação normal do ICMS", fiscal::cst00, [](auto& i) { return i.ICMS00().vBC; },
       false},
      {"20 - Tributação com redução de BC do ICMS", fiscal::cst20,
       [](auto& i) { return i.ICMS20().vBC; }, false},
      {"40 - ICMS isenção", fiscal::cst40, nullptr, false},
      {"41 - ICMS não tributado", fiscal::cst41, nullptr, true},
      {"51 - ICMS diferido", fiscal::cst51, nullptr, false},
      {"60 - ICMS cobrado anteriormente por substituição tributária", fiscal::cst60,
       [](auto& i) { return i.ICMS60().vBCSTRet; }, false},
      {"90 - ICMS outros", fiscal::cst90, [](auto& i) { return i.ICMS90().vBC; }, false},
      {"90 - ICMS devido à UF de origem da prestação", fiscal::cst90,
       [](auto& i) { return i.ICMS90().vBC; }, false},
      {"SIMPLES NACIONAL", fiscal::cst90, [](auto& i) { return i.ICMS90().vBC; }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Por(*janela_, "CmbBxIcmsCST", c.texto);
    Por(*janela_, "EdtIcmsVlrBC", "150,00");
    Por(*janela_, "EdtVlrCredPres", "5,00");
    Por(*janela_, "MemoObservGerais", "Obs");
    fiscal::TCTe& cte = Gerar();
    EXPECT_EQ(cte.imp().ICMS().SituTrib, c.cst);
    if (c.valor) {
      EXPECT_DOUBLE_EQ(c.valor(cte.imp().ICMS()), c.texto[0] == 'S' ? 0 : 150);
    }
    EXPECT_EQ(cte.Compl().xObs, c.obsSimples
                                    ? "Obs\n;Documento emitido por ME ou EPP optante pelo Simples "
                                      "Nacional;Nao gera direito a credito fiscal de ICMS"
                                    : "Obs\n");
    // The credit goes only with "90 - ICMS outros" and 60.
    const double credito =
        c.cst == fiscal::cst60 ? cte.imp().ICMS().ICMS60().vCred : cte.imp().ICMS().ICMS90().vCred;
    const bool comCredito = c.cst == fiscal::cst60 || std::string(c.texto) == "90 - ICMS outros";
    EXPECT_DOUBLE_EQ(credito, comCredito ? 5 : 0);
  }
}

// A document of "41 - ICMS não tributado" brings its Simples Nacional note back in the general
// observations; generated again, through a window filled from it (as the next start and the
// import fill one), it carries the note once, as the first did.
TEST_F(Casos, TheSimplesNacionalNoteGoesOnceThroughEveryLoadAndGeneration) {
  constexpr char kNota[] = ";Documento emitido por ME ou EPP optante pelo Simples Nacional";
  const auto xObs = [](const std::string& xml) {
    const size_t i = xml.find("<xObs>");
    return i == std::string::npos ? std::string() : xml.substr(i, xml.find("</xObs>") - i);
  };
  const auto vezes = [&](const std::string& t) {
    int n = 0;
    for (size_t p = t.find(kNota); p != std::string::npos; p = t.find(kNota, p + 1)) ++n;
    return n;
  };
  for (const char* memo : {"Carga fragil", "Linha 1\nLinha 2\n", ""}) {
    SCOPED_TRACE(memo);
    Por(*janela_, "CmbBxIcmsCST", "41 - ICMS não tributado");
    Por(*janela_, "MemoObservGerais", memo);
    Gerar();
    std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    const std::string primeira = xObs(xml);
    ASSERT_EQ(vezes(primeira), 1) << primeira;
    for (int volta = 1; volta <= 2; ++volta) {
      SCOPED_TRACE(volta);
      ASSERT_NO_FATAL_FAILURE(CarregarNaOutra(xml));
      EXPECT_EQ(De(*outra_, "CmbBxIcmsCST"), "41 - ICMS não tributado");
      PreencherEmitente(*outra_);
      outra_->GerarCTe("123");
      xml = outra_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
      EXPECT_EQ(xObs(xml), primeira);
    }
    outra_.reset();
  }
}

TEST_F(Casos, PartiesTheirRegistrationsAndTheIssuers) {
  // A wrong check digit keeps the receiver's registration as typed; punctuation goes.
  Por(*janela_, "EdtRecebCpfCnpj", "60.746.948/0001-13");
  Por(*janela_, "EdtRecebInscEstd", "333.444.555-666");
  Por(*janela_, "EdtExpedInscEstd", "222.333.444-555");
  fiscal::TCTe& c = Gerar();
  EXPECT_EQ(c.receb().CNPJCPF, "60746948000113");
  EXPECT_EQ(c.receb().IE, "333444555666");
  EXPECT_EQ(c.exped().IE, "222333444555");
  EXPECT_NE(dialogos_->Shown.size(), 0u);

  // Without a sender: no sender data and no paper invoices, the NF-es still go.
  Linha(janela_->DM().TbInfNF(), {{"mod", "01"}, {"Serie", "1"}, {"nDoc", "10"}});
  EXPECT_EQ(Gerar().infCTeNorm().infDoc().infNF().Count(), 1);
  Por(*janela_, "CmbBxRemetente", "Sem Remetente: Redespacho Intermediário");
  fiscal::TCTe& semRem = Gerar();
  EXPECT_EQ(semRem.rem().xNome, "");
  EXPECT_EQ(semRem.rem().CNPJCPF, "");
  EXPECT_EQ(semRem.infCTeNorm().infDoc().infNF().Count(), 0);
  EXPECT_EQ(semRem.infCTeNorm().infDoc().infNFe().Count(), 2);

  // The issuer's registration is needed: none, or "ISENTO", ends the generation naming it.
  for (const char* ie : {"", "  ", "ISENTO", "isento"}) {
    SCOPED_TRACE(ie);
    dialogos_->Shown.clear();
    Por(*janela_, "EdtInscEstd", ie);
    EXPECT_THROW(Gerar(), rtl::EAbort);
    ASSERT_EQ(dialogos_->Shown.size(), 1u);
    EXPECT_NE(dialogos_->Shown[0].text.find("EdtInscEstd"), std::string::npos);
  }
}

// A taker of its own: its data in toma4, its state code required; back in the form with its
// exemption and "BRASIL".
TEST_F(Casos, ATakerOfItsOwnGoesAndComesBack) {
  const std::pair<const char*, const char*> tomador[] = {{"CmbBxTomador", "Outros"},
                                                         {"EdtTomCpfCnpj", "12345678000195"},
                                                         {"ChkBxTomIsento", "1"},
                                                         {"EdtTomRazSoc", "TOMADOR LTDA"},
                                                         {"EdtTomNomeFant", "TOMADOR"},
                                                         {"EdtTomLogr", "RUA DO TOMADOR"},
                                                         {"EdtTomNum", "123"},
                                                         {"EdtTomBairro", "CENTRO"},
                                                         {"EdtTomMunc", "CURITIBA"},
                                                         {"EdtTomCod", "4106902"},
                                                         {"EdtTomUF", "41"},
                                                         {"EdtTomCEP", "80010000"},
                                                         {"CmbBxTomPais", "BRASIL"},
                                                         {"EdtTomTel", "4133334444"}};
  for (const auto& [n, v] : tomador) Por(*janela_, n, v);
  fiscal::TCTe& c = Gerar();
  const fiscal::TToma4& t = c.ide().toma4();
  EXPECT_EQ(c.ide().toma03().Toma, fiscal::tmOutros);
  EXPECT_EQ(t.toma, fiscal::tmOutros);
  EXPECT_EQ(t.CNPJCPF, "12345678000195");
  EXPECT_EQ(t.IE, "ISENTO");
  EXPECT_EQ(t.enderToma().UF, "PR");
  EXPECT_EQ(t.enderToma().cPais, 1058);

  janela_->PreencherCamposComValoresDeZefoCTe1();
  for (const auto& [n, v] : tomador) EXPECT_EQ(De(*janela_, n), v) << n;
  EXPECT_EQ(De(*janela_, "EdtTomInscEstd"), "ISENTO");

  // Its state code is required; any other taker never reads it.
  Por(*janela_, "EdtTomUF", "");
  EXPECT_THROW(Gerar(), rtl::EConvertError);
  Por(*janela_, "CmbBxTomador", "Remetente");
  EXPECT_EQ(Gerar().ide().toma03().Toma, fiscal::tmRemetente);
}

// A forecast of a date without a time, or of a time without a date, goes with the other half
// "not defined": the delivery group needs both, and without one it was left out whole, the date
// or time typed with it. Loaded back and generated again, it is the same forecast.
TEST_F(Casos, AForecastOfOnlyADateOrOnlyATimeGoesWithTheOtherUndefined) {
  const char* semHora = "<semHora><tpHor>0</tpHor></semHora>";
  const char* semData = "<semData><tpPer>0</tpPer></semData>";
  const struct {
    const char* data;
    const char* hora;
    std::string entrega;  // empty: no delivery group
  } casos[] = {
      {"Na data", "",
       std::string("<Entrega><comData><tpPer>1</tpPer><dProg>2027-01-15</dProg>"
                   "</comData>") +
           semHora + "</Entrega>"},
      {"No período", "",
       std::string("<Entrega><noPeriodo><tpPer>4</tpPer><dIni>2027-01-10</dIni><dFim>2027-01-20"
                   "</dFim></noPeriodo>") +
           semHora + "</Entrega>"},
      {"", "Até o horário",
       std::string("<Entrega>") + semData +
           "<comHora><tpHor>2</tpHor><hProg>09:00:00</hProg></comHora></Entrega>"},
      {"", "No intervalo de tempo",
       std::string("<Entrega>") + semData +
           "<noInter><tpHor>4</tpHor><hIni>08:00:00</hIni><hFim>18:00:00</hFim></noInter>"
           "</Entrega>"},
      {"Sem data definida", "", std::string("<Entrega>") + semData + semHora + "</Entrega>"},
      {"", "", ""},
  };
  auto entrega = [&] {
    const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    const size_t i = xml.find("<Entrega>");
    const size_t f = xml.find("</Entrega>");
    return i == std::string::npos || f == std::string::npos
               ? std::string()
               : xml.substr(i, f + std::string("</Entrega>").size() - i);
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.data) + " / " + c.hora);
    const std::pair<const char*, const char*> campos[] = {
        {"CmbBxPrevDt", c.data},         {"CmbBxPrevHr", c.hora},
        {"EdtPrevDtData", "15/01/2027"}, {"EdtPrevDtInicio", "10/01/2027"},
        {"EdtPrevDtFim", "20/01/2027"},  {"EdtPrevHrHora", "09:00:00"},
        {"EdtPrevHrInicio", "08:00:00"}, {"EdtPrevHrFim", "18:00:00"}};
    for (const auto& [n, v] : campos) Por(*janela_, n, v);
    Gerar();
    EXPECT_EQ(entrega(), c.entrega);
    EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Items(0).Alertas(), "");
    janela_->PreencherCamposComValoresDeZefoCTe1();
    Gerar();
    EXPECT_EQ(entrega(), c.entrega);
  }
}

// The taker's registration indicator follows the registration the taker goes with, whichever
// party it is: a contributor's number, "ISENTO" for one exempt, none for a non-contributor. It
// went as a contributor's whatever the taker's registration.
TEST_F(Casos, TheTakersRegistrationIndicatorFollowsItsRegistration) {
  const struct {
    const char* tomador;
    const char* edit;
    const char* ie;
    fiscal::TpcnindIEDest esperado;
  } casos[] = {
      {"Remetente", "EdtRemetInscEstd", "111.222.333.444", fiscal::inContribuinte},
      {"Remetente", "EdtRemetInscEstd", "ISENTO", fiscal::inIsento},
      {"Expedidor", "EdtExpedInscEstd", "", fiscal::inNaoContribuinte},
      {"Expedidor", "EdtExpedInscEstd", "222333444555", fiscal::inContribuinte},
      {"Recebedor", "EdtRecebInscEstd", "ISENTO", fiscal::inIsento},
      {"Destinatário", "EdtDestInscEstd", "ISENTO", fiscal::inIsento},
      {"Destinatário", "EdtDestInscEstd", "", fiscal::inNaoContribuinte},
      {"Destinatário", "EdtDestInscEstd", "12345", fiscal::inContribuinte},
      {"Outros", "EdtTomInscEstd", "ISENTO", fiscal::inIsento},
      {"Outros", "EdtTomInscEstd", "", fiscal::inNaoContribuinte},
      {"Outros", "EdtTomInscEstd", "7654321", fiscal::inContribuinte},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tomador) + " " + c.ie);
    Por(*janela_, "CmbBxTomador", c.tomador);
    if (std::string(c.tomador) == "Outros")
      for (const auto& [n, v] :
           {std::pair<const char*, const char*>{"EdtTomRazSoc", "TOMADOR LTDA"},
            {"EdtTomCpfCnpj", "12345678000195"},
            {"EdtTomUF", "41"},
            {"EdtTomCod", "4106902"}})
        Por(*janela_, n, v);
    Por(*janela_, c.edit, c.ie);
    EXPECT_EQ(Gerar().ide().indIEToma, c.esperado);
    const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    EXPECT_NE(xml.find("<indIEToma>" + fiscal::IndIEDestParaCodigo(c.esperado) + "</indIEToma>"),
              std::string::npos);
  }
}

// "isento" typed in small letters, or between blanks, into a party's registration is its
// exemption: the party goes with "ISENTO", and a taker as exempt. It went without a registration,
// the taker as a non-contributor, and the authority took it so.
TEST_F(Casos, AnExemptRegistrationTypedInSmallLettersGoesAsExempt) {
  const struct {
    const char* tomador;
    const char* edit;
    const char* grupo;
    const char* ie;
  } casos[] = {
      {"Remetente", "EdtRemetInscEstd", "rem", "isento"},
      {"Expedidor", "EdtExpedInscEstd", "exped", "Isento"},
      {"Recebedor", "EdtRecebInscEstd", "receb", " isento "},
      {"Destinatário", "EdtDestInscEstd", "dest", "iSeNtO"},
      {"Outros", "EdtTomInscEstd", "toma4", "isento"},
      {"Remetente", "EdtRemetInscEstd", "rem", "ISENTO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tomador) + " [" + c.ie + "]");
    Por(*janela_, "CmbBxTomador", c.tomador);
    if (std::string(c.tomador) == "Outros")
      for (const auto& [n, v] :
           {std::pair<const char*, const char*>{"EdtTomRazSoc", "TOMADOR LTDA"},
            {"EdtTomCpfCnpj", "12345678000195"},
            {"EdtTomUF", "41"},
            {"EdtTomCod", "4106902"}})
        Por(*janela_, n, v);
    const std::string antes = De(*janela_, c.edit);
    Por(*janela_, c.edit, c.ie);
    EXPECT_EQ(Gerar().ide().indIEToma, fiscal::inIsento);
    const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    const std::string abre = std::string("<") + c.grupo + ">";
    const std::string fecha = std::string("</") + c.grupo + ">";
    const size_t i = xml.find(abre);
    ASSERT_NE(i, std::string::npos);
    const std::string grupo = xml.substr(i, xml.find(fecha, i) - i);
    EXPECT_NE(grupo.find("<IE>ISENTO</IE>"), std::string::npos) << grupo;
    EXPECT_NE(
        xml.find("<indIEToma>" + fiscal::IndIEDestParaCodigo(fiscal::inIsento) + "</indIEToma>"),
        std::string::npos);
    Por(*janela_, c.edit, antes);
  }
  // A previous documents' issuer exempt so writes neither registration nor state, as one
  // "ISENTO": its state, not needed, ended the generation as one that names no state.
  app::TDM1& dm = janela_->DM();
  for (const char* ie : {"isento", " Isento "}) {
    SCOPED_TRACE(std::string("docAnt [") + ie + "]");
    dm.EsvaziarTabela(dm.TbDocAnt());
    Linha(dm.TbDocAnt(), {{"CNPJCPF", kCnpjDocAnt1}, {"IE", ie}, {"UF", ""}, {"RazaoSocial", "A"}});
    Linha(dm.TbDocAnt2(), {{"Chave", kChaveCTe1}});
    const fiscal::TCTe& cte = Gerar();
    ASSERT_EQ(cte.infCTeNorm().docAnt().emiDocAnt().Count(), 1);
    EXPECT_EQ(cte.infCTeNorm().docAnt().emiDocAnt()[0].IE, "ISENTO");
    const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    const size_t i = xml.find("<emiDocAnt>");
    ASSERT_NE(i, std::string::npos);
    const std::string grupo = xml.substr(i, xml.find("</emiDocAnt>", i) - i);
    EXPECT_EQ(grupo.find("<IE"), std::string::npos) << grupo;
    EXPECT_EQ(grupo.find("<UF"), std::string::npos) << grupo;
  }
}

// Filling: numbered pairs beyond the document's entries are emptied, a zero date stays empty,
// ISENTO checks the box, the time kind keeps its entry. (A document with more observations than
// the form holds is refused: ADocumentWithMoreRowsThanTheFormHoldsIsNotImported.)
TEST_F(Casos, FillingEmptiesWhatTheDocumentLacks) {
  fiscal::TCTe& c = Gerar();
  ASSERT_EQ(c.Compl().ObsCont().Count(), 10);
  c.vPrest().Comp().Delete(2);
  c.infCTeNorm().rodo().dPrev = 0;
  c.receb().IE = "isento";
  c.Compl().Entrega().TipoHora = fiscal::thNoIntervalo;
  c.Compl().Entrega().noInter().hIni = 8.0 / 24;
  c.Compl().Entrega().noInter().hFim = 12.0 / 24;
  Por(*janela_, "EdtRecebInscEstd", "999");
  Por(*janela_, "EdtDtPrevEntrg", "01/01/2020");
  janela_->PreencherCamposComValoresDeZefoCTe1();
  EXPECT_EQ(De(*janela_, "EdtObservIdent10"), "CAMPO10");
  EXPECT_EQ(De(*janela_, "EdtNomeComponente3"), "");
  EXPECT_EQ(De(*janela_, "EdtVlrComponente3"), "");
  EXPECT_EQ(De(*janela_, "EdtNomeComponente2"), "PEDAGIO");
  EXPECT_EQ(De(*janela_, "EdtDtPrevEntrg"), "");
  EXPECT_EQ(De(*janela_, "EdtRecebInscEstd"), "ISENTO");
  EXPECT_EQ(De(*janela_, "ChkBxRecebIsento"), "1");
  EXPECT_EQ(De(*janela_, "CmbBxPrevHr"), "No intervalo de tempo");
  EXPECT_EQ(De(*janela_, "EdtPrevHrInicio"), "08:00:00");
  EXPECT_EQ(De(*janela_, "EdtPrevHrHora"), "");
  // Ten observations give ten pairs, and the next generation sends ten.
  EXPECT_EQ(Gerar().Compl().ObsCont().Count(), 10);
}

// A document without an invoice, loaded over one that had it, leaves none of its invoice in the
// billing edits: the next generation sent the earlier document's invoice with the new document.
TEST_F(Casos, ADocumentWithoutAnInvoiceLeavesNothingOfTheLastInvoice) {
  ASSERT_EQ(Gerar().infCTeNorm().cobr().fat().nFat, "FAT-77");
  janela_->PreencherCamposComValoresDeZefoCTe1();
  EXPECT_EQ(De(*janela_, "EdtNumCobrfatura"), "FAT-77");
  EXPECT_EQ(janela_->DM().TbDup().RecordCount(), 2);

  // The other document, as read from its file.
  fiscal::TCTe& semFatura = Gerar("124");
  fiscal::TFat& fat = semFatura.infCTeNorm().cobr().fat();
  fat.nFat.clear();
  fat.vOrig = fat.vDesc = fat.vLiq = 0;
  semFatura.infCTeNorm().cobr().dup().Clear();
  auto& lista = janela_->ZefoCTe1().Conhecimentos();
  const std::string xml = lista.Items(0).GerarXML();
  ASSERT_EQ(xml.find("<cobr>"), std::string::npos);
  lista.Clear();
  ASSERT_TRUE(lista.LoadFromString(xml));
  janela_->PreencherCamposComValoresDeZefoCTe1();
  for (const char* nome : {"EdtNumCobrfatura", "EdtVlrOrigCobrFatura", "EdtVlrDescCobrFatura",
                           "EdtVlrLiquidCobrFatura"})
    EXPECT_EQ(De(*janela_, nome), "") << nome;
  EXPECT_EQ(janela_->DM().TbDup().RecordCount(), 0);
  Fotografar(*janela_, "EdtNumCobrfatura", "cobranca-sem-fatura.png");

  const fiscal::TCTe& seguinte = Gerar("124");
  EXPECT_EQ(seguinte.infCTeNorm().cobr().fat().nFat, "");
  EXPECT_DOUBLE_EQ(seguinte.infCTeNorm().cobr().fat().vOrig, 0);
  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML().find("<cobr>"),
            std::string::npos);
}

// Likewise a document that substitutes or annuls none, loaded over one that did: the keys of
// the earlier document stayed in their edits and the next generation sent them with this one.
TEST_F(Casos, ADocumentWithoutASubstitutionOrAnnulmentLeavesNothingOfTheLastOnes) {
  const std::pair<const char*, const char*> campos[] = {{"EdtChvAcessCteSubst", kChaveCTe1},
                                                        {"RdBttnTomadNaoContribICMS", "1"},
                                                        {"EdtChvAcessCTeAnula", kChaveCTe1},
                                                        {"EdtChvAcessCTeAnular", kChaveCTe1},
                                                        {"EdtDtEmisDeclaraTomad", "10/12/2026"}};
  for (const auto& [n, v] : campos) Por(*janela_, n, v);
  fiscal::TCTe& com = Gerar();
  ASSERT_EQ(com.infCTeNorm().infCteSub().chCte, kChaveCTe1);
  ASSERT_EQ(com.infCteAnu().chCTe, kChaveCTe1);
  janela_->PreencherCamposComValoresDeZefoCTe1();
  EXPECT_EQ(De(*janela_, "EdtChvAcessCteSubst"), kChaveCTe1);
  EXPECT_EQ(De(*janela_, "EdtChvAcessCTeAnular"), kChaveCTe1);

  // The other document, without either.
  fiscal::TCTe& sem = Gerar("124");
  sem.infCTeNorm().infCteSub().chCte.clear();
  sem.infCTeNorm().infCteSub().refCteAnu.clear();
  sem.infCTeNorm().infCteSub().tomaNaoICMS().refCteAnu.clear();
  sem.infCteAnu().chCTe.clear();
  sem.infCteAnu().dEmi = 0;
  janela_->PreencherCamposComValoresDeZefoCTe1();
  for (const char* nome : {"EdtChvAcessCteSubst", "EdtChvAcessCTeAnular", "EdtDtEmisDeclaraTomad"})
    EXPECT_EQ(De(*janela_, nome), "") << nome;

  const fiscal::TCTe& seguinte = Gerar("124");
  EXPECT_EQ(seguinte.infCTeNorm().infCteSub().chCte, "");
  EXPECT_EQ(seguinte.infCTeNorm().infCteSub().refCteAnu, "");
  EXPECT_EQ(seguinte.infCteAnu().chCTe, "");
  EXPECT_DOUBLE_EQ(seguinte.infCteAnu().dEmi, 0);
}

// The taker's paper invoice of a substitute CT-e: a series, subseries, number or value of 0
// loaded over an earlier document's left the earlier one's in its edit, which the next
// generation sent.
TEST_F(Casos, ATakersInvoiceOfZeroSeriesKeepsNoneOfTheLastInvoice) {
  const std::pair<const char*, const char*> campos[] = {
      {"EdtChvAcessCteSubst", kChaveCTe1}, {"RdBttnTomadContribICMS", "1"},
      {"RdBttnInfNFeCTeTomad", "1"},       {"EdtInfNFeCTeTomadCpfCnpj", kCnpjReceb},
      {"CmbBxInfNFeCTeTomadMod", "01"},    {"EdtInfNFeCTeTomadSerie", "3"},
      {"EdtInfNFeCTeTomadSubSerie", "2"},  {"EdtInfNFeCTeTomadNum", "4567"},
      {"EdtInfNFeCTeTomadVlr", "1234,50"}, {"EdtInfNFeCTeTomadDtEmis", "01/12/2026"}};
  for (const auto& [n, v] : campos) Por(*janela_, n, v);
  ASSERT_EQ(Gerar().infCTeNorm().infCteSub().tomaICMS().refNF().serie, 3);
  janela_->PreencherCamposComValoresDeZefoCTe1();
  ASSERT_EQ(De(*janela_, "EdtInfNFeCTeTomadSerie"), "3");

  fiscal::TRefNF& nf = Gerar("124").infCTeNorm().infCteSub().tomaICMS().refNF();
  nf.serie = nf.subserie = nf.nro = 0;
  nf.valor = 0;
  janela_->PreencherCamposComValoresDeZefoCTe1();
  const fiscal::TRefNF& seguinte = Gerar("124").infCTeNorm().infCteSub().tomaICMS().refNF();
  EXPECT_EQ(seguinte.CNPJCPF, kCnpjReceb);
  EXPECT_EQ(seguinte.serie, 0);
  EXPECT_EQ(seguinte.subserie, 0);
  EXPECT_EQ(seguinte.nro, 0);
  EXPECT_DOUBLE_EQ(seguinte.valor, 0);
}

// Every kind of "other document" a CT-e carries comes into the grid with its code and goes out
// again as that kind: an NFC-e (65), a CF-e SAT (59) or a pipeline document (10) came back as
// "99", another document, and went out so at the next generation.
TEST_F(Casos, OtherDocumentsKeepTheirKindThroughTheForm) {
  app::TDM1& dm = janela_->DM();
  const std::pair<fiscal::TpcteTipoDocumento, const char*> tipos[] = {{fiscal::tdDeclaracao, "00"},
                                                                      {fiscal::tdDutoviario, "10"},
                                                                      {fiscal::tdCFeSAT, "59"},
                                                                      {fiscal::tdNFCe, "65"},
                                                                      {fiscal::tdOutros, "99"}};
  for (const auto& [tipo, codigo] : tipos)
    Linha(dm.TbInfOutros(), {{"tpDoc", codigo}, {"DescOutros", "RECIBO"}, {"nDoc", codigo}});
  fiscal::TCTe& cte = Gerar();
  const auto& outros = cte.infCTeNorm().infDoc().infOutros();
  ASSERT_EQ(outros.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(outros[i].tpDoc, tipos[i].first) << tipos[i].second;
    EXPECT_EQ(outros[i].descOutros, i == 4 ? "RECIBO" : "") << tipos[i].second;
  }
  const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();

  ASSERT_NO_FATAL_FAILURE(CarregarNaOutra(xml));
  db::TDataSet& t = outra_->DM().TbInfOutros();
  t.First();
  for (const auto& [tipo, codigo] : tipos) {
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(t.FieldByName("tpDoc").AsString(), codigo);
    t.Next();
  }
  PreencherEmitente(*outra_);
  outra_->GerarCTe("123");
  const auto infDoc = [](const std::string& x) {
    const size_t i = x.find("<infOutros>");
    return x.substr(i, x.rfind("</infOutros>") - i);
  };
  EXPECT_EQ(infDoc(outra_->ZefoCTe1().Conhecimentos().Items(0).GerarXML()), infDoc(xml));
}

// A previous paper document that is a bill of lading (BL, code 13) comes into the grid with its
// code and goes out again as a BL: it came back without a code and went out as a CTRC (00), the
// starting kind, at the next generation.
TEST_F(Casos, APreviousBillOfLadingStaysABillOfLading) {
  app::TDM1& dm = janela_->DM();
  dm.EsvaziarTabela(dm.TbDocAnt());
  Linha(dm.TbDocAnt(),
        {{"CNPJCPF", kCnpjDocAnt1}, {"IE", "1"}, {"UF", "SP"}, {"RazaoSocial", "A"}});
  Linha(dm.TbDocAnt2(), {{"TipoDoc", "13"}, {"Serie", "1"}, {"NumrDoc", "55"}});
  Linha(dm.TbDocAnt2(), {{"TipoDoc", "99"}, {"Serie", "2"}, {"NumrDoc", "56"}});
  const auto papeis = [](const fiscal::TCTe& c) {
    std::vector<fiscal::TpcteTipoDocumentoAnterior> tipos;
    const auto& pap = c.infCTeNorm().docAnt().emiDocAnt()[0].idDocAnt()[0].idDocAntPap();
    for (int i = 0; i < pap.Count(); ++i) tipos.push_back(pap[i].tpDoc);
    return tipos;
  };
  const std::vector<fiscal::TpcteTipoDocumentoAnterior> esperados = {fiscal::daBL,
                                                                     fiscal::daOutros};
  EXPECT_EQ(papeis(Gerar()), esperados);
  const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  ASSERT_NE(xml.find("<tpDoc>13</tpDoc>"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(CarregarNaOutra(xml));
  db::TDataSet& docAnt2 = outra_->DM().TbDocAnt2();
  docAnt2.First();
  EXPECT_EQ(docAnt2.FieldByName("TipoDoc").AsString(), "13");
  PreencherEmitente(*outra_);
  outra_->GerarCTe("123");
  EXPECT_EQ(papeis(outra_->ZefoCTe1().Conhecimentos().Items(0).CTe()), esperados);
}

// An issuer of previous documents typed twice in its grid (which the data module allows, both
// rows showing the issuer's documents) gives the issuer once, with each of its documents once:
// each row gave it again with all its documents, so the document declared them twice, and every
// load and generation of it doubled them again.
TEST_F(Casos, AnIssuerTypedTwiceGivesItsPreviousDocumentsOnce) {
  app::TDM1& dm = janela_->DM();
  dm.EsvaziarTabela(dm.TbDocAnt());
  const std::vector<std::pair<const char*, std::string>> emissor = {
      {"CNPJCPF", kCnpjDocAnt1}, {"IE", "1"}, {"UF", "SP"}, {"RazaoSocial", "A"}};
  Linha(dm.TbDocAnt(), emissor);
  Linha(dm.TbDocAnt2(), {{"Chave", kChaveCTe1}});
  Linha(dm.TbDocAnt2(), {{"TipoDoc", "07"}, {"Serie", "1"}, {"NumrDoc", "9"}});
  Linha(dm.TbDocAnt(), emissor);
  Linha(dm.TbDocAnt(),
        {{"CNPJCPF", kCnpjDocAnt2}, {"IE", "2"}, {"UF", "PR"}, {"RazaoSocial", "B"}});
  const auto docAnt = [](const std::string& x) {
    const size_t i = x.find("<docAnt>");
    return i == std::string::npos ? std::string() : x.substr(i, x.find("</docAnt>") - i);
  };
  const fiscal::TCTe& cte = Gerar();
  const auto& emissores = cte.infCTeNorm().docAnt().emiDocAnt();
  ASSERT_EQ(emissores.Count(), 2);
  EXPECT_EQ(emissores[0].CNPJCPF, kCnpjDocAnt1);
  ASSERT_EQ(emissores[0].idDocAnt().Count(), 2);
  EXPECT_EQ(emissores[0].idDocAnt()[0].idDocAntEle().Count(), 1);
  EXPECT_EQ(emissores[0].idDocAnt()[1].idDocAntPap().Count(), 1);
  EXPECT_EQ(emissores[1].CNPJCPF, kCnpjDocAnt2);
  std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  const std::string primeiro = docAnt(xml);
  for (int volta = 1; volta <= 2; ++volta) {
    SCOPED_TRACE(volta);
    ASSERT_NO_FATAL_FAILURE(CarregarNaOutra(xml));
    PreencherEmitente(*outra_);
    outra_->GerarCTe("123");
    xml = outra_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
    EXPECT_EQ(docAnt(xml), primeiro);
  }
}

// A road CT-e written by another system comes into the form and out again with its data.
TEST_F(Casos, ADocumentOfAnotherSystemRoundTripsThroughTheForm) {
  auto outro = dfe::CriarComponente<cte::TZefoCTe>();
  cte::Conhecimento& original = outro->Conhecimentos().Add();
  fiscal::test::PreencherCTeRodo(original.CTe());
  const std::string xml = original.GerarXML();
  auto& lista = janela_->ZefoCTe1().Conhecimentos();
  lista.Clear();
  ASSERT_TRUE(lista.LoadFromString(xml));
  janela_->PreencherCamposComValoresDeZefoCTe1();
  EXPECT_EQ(De(*janela_, "ChkBxRecebIsento"), "1");
  EXPECT_EQ(De(*janela_, "CmbBxDestinatario"), "Com Destinatário");
  EXPECT_EQ(janela_->DM().TbInfNFe().RecordCount(), 2);
  EXPECT_EQ(janela_->DM().TbInfCargaCTe().RecordCount(), 1);

  // Both judged as the reader reads their files.
  Gerar(De(*janela_, "EdtNCT"));
  auto relido = dfe::CriarComponente<cte::TZefoCTe>();
  ASSERT_TRUE(relido->Conhecimentos().LoadFromString(xml));
  ASSERT_TRUE(relido->Conhecimentos().LoadFromString(
      janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML()));
  fiscal::TCTe& a = relido->Conhecimentos().Items(0).CTe();
  fiscal::TCTe& b = relido->Conhecimentos().Items(1).CTe();
  using Campo = std::function<std::string(fiscal::TCTe&)>;
  const std::pair<const char*, Campo> campos[] = {
      {"nCT", [](auto& c) { return std::to_string(c.ide().nCT); }},
      {"CFOP", [](auto& c) { return std::to_string(c.ide().CFOP); }},
      {"UFIni", [](auto& c) { return c.ide().UFIni + std::to_string(c.ide().cMunIni); }},
      {"UFFim", [](auto& c) { return c.ide().UFFim + std::to_string(c.ide().cMunFim); }},
      {"xDetRetira", [](auto& c) { return c.ide().xDetRetira; }},
      {"xObs", [](auto& c) { return c.Compl().xObs; }},
      {"dProg", [](auto& c) { return std::to_string(c.Compl().Entrega().comData().dProg); }},
      {"hProg", [](auto& c) { return std::to_string(c.Compl().Entrega().comHora().hProg); }},
      {"ObsCont", [](auto& c) { return c.Compl().ObsCont()[0].xTexto; }},
      {"rem", [](auto& c) { return c.rem().CNPJCPF + c.rem().IE + c.rem().xNome + c.rem().xFant; }},
      {"enderReme",
       [](auto& c) { return c.rem().enderReme().xLgr + std::to_string(c.rem().enderReme().CEP); }},
      {"exped", [](auto& c) { return c.exped().CNPJCPF + c.exped().IE + c.exped().xNome; }},
      {"receb", [](auto& c) { return c.receb().CNPJCPF + c.receb().IE + c.receb().xNome; }},
      {"dest", [](auto& c) { return c.dest().CNPJCPF + c.dest().xNome + c.dest().ISUF; }},
      {"vTPrest", [](auto& c) { return std::to_string(c.vPrest().vTPrest); }},
      {"Comp",
       [](auto& c) {
         return c.vPrest().Comp()[1].xNome + std::to_string(c.vPrest().Comp()[1].vComp);
       }},
      {"ICMS", [](auto& c) { return std::to_string(c.imp().ICMS().ICMS00().vICMS); }},
      {"infQ", [](auto& c) { return std::to_string(c.infCTeNorm().infCarga().infQ()[0].qCarga); }},
      {"infNFe", [](auto& c) { return c.infCTeNorm().infDoc().infNFe()[1].chave; }},
      {"docAnt", [](auto& c) { return c.infCTeNorm().docAnt().emiDocAnt()[0].xNome; }},
  };
  for (const auto& [nome, campo] : campos) EXPECT_EQ(campo(b), campo(a)) << nome;
}

// A CT-e OS of another system imported into the form is refused with its reason, leaving the
// form and the tables as they were: the form has no place for its taker, service or modal, and
// showed it as a CT-e of model 57 whose taker was the sender.
TEST_F(Casos, ACTeOSIsNotImportedIntoTheForm) {
  auto outro = dfe::CriarComponente<cte::TZefoCTe>();
  cte::Conhecimento& os = outro->Conhecimentos().Add();
  fiscal::test::PreencherCTeOS(os.CTe());
  ImportacaoRecusada(os.GerarXML(), "CT-e OS (modelo 67)");
  EXPECT_EQ(De(*janela_, "EdtModeloCTe"), "57");
}

// The form's modal combo holds road and waterway: an air, rail, pipeline or multimodal CT-e came
// in with the combo left at "Rodoviário" and its modal group dropped, so "Salvar XML" or
// "Transmitir Atual" made a road CT-e of it. It is refused with its reason.
TEST_F(Casos, ACTeOfAModalTheFormHasNoPlaceForIsNotImported) {
  for (const auto modal :
       {fiscal::mdAereo, fiscal::mdFerroviario, fiscal::mdDutoviario, fiscal::mdMultimodal}) {
    SCOPED_TRACE(static_cast<int>(modal));
    auto outro = dfe::CriarComponente<cte::TZefoCTe>();
    cte::Conhecimento& doc = outro->Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(doc.CTe());
    doc.CTe().ide().modal = modal;
    ImportacaoRecusada(doc.GerarXML(), "modal");
    EXPECT_EQ(De(*janela_, "CmbBxModal"), "Rodoviário");
  }
}

// The ICMS situations of the form make the groups 00, 20, 45, 60 and 90. A CT-e whose ICMS is in
// the group of another state (ICMSOutraUF) or of the Simples Nacional (ICMSSN) came in with the
// form's situation and amounts left as the last document had them, and went out again under that
// other situation: "00 - Tributação normal" with the last document's base and tax. It is refused
// with its reason.
TEST_F(Casos, ACTeOfAnIcmsGroupTheFormHasNoPlaceForIsNotImported) {
  const std::vector<std::pair<const char*, std::function<void(fiscal::TICMS&)>>> casos = {
      {"ICMSOutraUF",
       [](fiscal::TICMS& i) {
         i.SituTrib = fiscal::cstICMSOutraUF;
         i.ICMSOutraUF().CST = fiscal::cst90;
         i.ICMSOutraUF().vBCOutraUF = 100;
         i.ICMSOutraUF().pICMSOutraUF = 12;
         i.ICMSOutraUF().vICMSOutraUF = 12;
       }},
      {"ICMSSN",
       [](fiscal::TICMS& i) {
         i.SituTrib = fiscal::cstICMSSN;
         i.ICMSSN().indSN = 1;
       }},
  };
  for (const auto& [grupo, preencher] : casos) {
    SCOPED_TRACE(grupo);
    auto outro = dfe::CriarComponente<cte::TZefoCTe>();
    cte::Conhecimento& doc = outro->Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(doc.CTe());
    preencher(doc.CTe().imp().ICMS());
    const std::string xml = doc.GerarXML();
    ASSERT_NE(xml.find(std::string("<") + grupo + ">"), std::string::npos);
    ImportacaoRecusada(xml, "ICMS");
    EXPECT_EQ(De(*janela_, "CmbBxIcmsCST"), "00 - Tributação normal do ICMS");
  }
}

// A document of another system with more value components or observations than the form has
// places for is refused naming them, leaving the form and the tables as they were: the form kept
// the first fifteen components and ten observations and made the document again without the rest.
TEST_F(Casos, ADocumentWithMoreRowsThanTheFormHoldsIsNotImported) {
  using Acrescentar = std::function<void(fiscal::TCTe&)>;
  const std::tuple<int, const char*, Acrescentar> casos[] = {
      {16, "16 componentes do valor da prestação",
       [](fiscal::TCTe& c) {
         auto& item = c.vPrest().Comp().Add();
         item.xNome = "TAXA";
         item.vComp = 1;
       }},
      {11, "11 observações do contribuinte",
       [](fiscal::TCTe& c) {
         auto& item = c.Compl().ObsCont().Add();
         item.xCampo = "Campo";
         item.xTexto = "Texto";
       }},
      {11, "11 observações para o fisco",
       [](fiscal::TCTe& c) {
         auto& item = c.Compl().ObsFisco().Add();
         item.xCampo = "Campo";
         item.xTexto = "Texto";
       }},
  };
  for (const auto& [quantos, texto, acrescentar] : casos) {
    SCOPED_TRACE(texto);
    auto outro = dfe::CriarComponente<cte::TZefoCTe>();
    cte::Conhecimento& doc = outro->Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(doc.CTe());
    doc.CTe().vPrest().Comp().Clear();
    doc.CTe().Compl().ObsCont().Clear();
    doc.CTe().Compl().ObsFisco().Clear();
    for (int i = 0; i < quantos; ++i) acrescentar(doc.CTe());
    ImportacaoRecusada(doc.GerarXML(), texto);
  }
}

// A document of another system whose billing has no invoice number (the layout allows an invoice
// of amounts only, and duplicates without an invoice) is refused with its reason, leaving the
// form and the tables as they were: the form takes a billing by its invoice number, so the
// document came in without its billing and "Salvar XML" or "Transmitir Atual" made it again
// without the invoice's amounts and the duplicates.
TEST_F(Casos, ADocumentWithABillingWithoutAnInvoiceNumberIsNotImported) {
  using Mudar = std::function<void(fiscal::TCobr&)>;
  const std::pair<const char*, Mudar> casos[] = {
      {"fatura sem número", [](fiscal::TCobr& c) { c.fat().nFat.clear(); }},
      {"duplicatas sem fatura",
       [](fiscal::TCobr& c) {
         c.fat().nFat.clear();
         c.fat().vOrig = 0;
         c.fat().vLiq = 0;
       }},
      {"só o desconto",
       [](fiscal::TCobr& c) {
         c.fat().nFat.clear();
         c.fat().vOrig = 0;
         c.fat().vLiq = 0;
         c.fat().vDesc = 10;
         c.dup().Clear();
       }},
  };
  for (const auto& [nome, mudar] : casos) {
    SCOPED_TRACE(nome);
    auto outro = dfe::CriarComponente<cte::TZefoCTe>();
    cte::Conhecimento& doc = outro->Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(doc.CTe());
    mudar(doc.CTe().infCTeNorm().cobr());
    const std::string xml = doc.GerarXML();
    ASSERT_NE(xml.find("<cobr>"), std::string::npos);
    ImportacaoRecusada(xml, "cobrança sem número de fatura");
  }
}

// A document of another system whose texts for the tables hold a character the database does not
// keep (a 4-byte character, a CJK ideograph) is refused naming it, leaving the form and the tables
// as they were: it was loaded with "?" in its place, and the document made again carried that.
// Accented letters the tables keep, composed or not, come in.
TEST_F(Casos, ADocumentWithTextsTheTablesCannotKeepIsNotImported) {
  Gerar();
  const std::string xml = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  const struct {
    const char* original;  // a text of the tables as the document holds it
    const char* trocado;
    const char* caractere;  // the one refused; nullptr: imported
  } casos[] = {
      {"TRANSPORTES ANTERIORES S.A.", "TRANSPORTES 𝔄 S.A.", "𝔄"},
      {"PESO CUBADO", "PESO 立方", "立"},
      {"PRATA", "PRATA 😀", "😀"},
      {"TRANSPORTES ANTERIORES S.A.", "TRANSPORTES D'A\xCC\x81VILA S.A.", nullptr},
      {"PESO CUBADO", "PESO CÚBICO", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.trocado);
    std::string outro = xml;
    const size_t onde = outro.find(c.original);
    ASSERT_NE(onde, std::string::npos);
    outro.replace(onde, std::strlen(c.original), c.trocado);
    if (c.caractere != nullptr) {
      ImportacaoRecusada(outro, std::string("caractere \"") + c.caractere + "\"");
      continue;
    }
    CarregarNaOutra(outro);
    bool achado = false;
    for (const auto& [tabela, linhas] : Tabelas(outra_->DM()))
      for (const std::string& l : linhas)
        achado = achado || l.find(rtl::ComposeAccents(c.trocado)) != std::string::npos;
    EXPECT_TRUE(achado);
  }
}

// Names pasted with their accents decomposed (a letter and a combining accent, as some systems
// and PDF readers give them) make the same document as names typed with the accented letters:
// the letters are kept, and a name of sixty letters fits its sixty places.
TEST_F(Casos, AccentsPastedDecomposedGiveTheSameDocumentAsTyped) {
  Por(*janela_, "ChkBxCodNum", "1");
  Por(*janela_, "EdtCodNum", "4321");
  const std::string sessenta = std::string(51, 'X') + " São João";
  ASSERT_EQ(rtl::Utf8Length(sessenta), 60u);
  const struct {
    const char* edit;
    std::string composto;
  } campos[] = {{"EdtRemetRazSoc", "Transportes São João Ltda"},
                {"EdtDestRazSoc", sessenta},
                {"EdtTomLogr", "Avenida Paulista"},
                {"EdtRemetBairro", "Açaí"}};
  auto decompor = [](std::string t) {
    for (const auto& [de, para] : {std::pair<std::string, std::string>{"ã", "a\xCC\x83"},
                                   {"ç", "c\xCC\xA7"},
                                   {"í", "i\xCC\x81"}})
      t = rtl::StringReplace(t, de, para);
    return t;
  };
  for (const auto& c : campos) Por(*janela_, c.edit, c.composto);
  Gerar();
  const std::string esperado = janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Items(0).Alertas(), "");
  for (const auto& c : campos) Por(*janela_, c.edit, decompor(c.composto));
  ASSERT_NE(decompor(sessenta), sessenta);
  fiscal::TCTe& cte = Gerar();
  EXPECT_EQ(cte.rem().xNome, "Transportes São João Ltda");
  EXPECT_EQ(cte.dest().xNome, sessenta);
  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Items(0).GerarXML(), esperado);
  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Items(0).Alertas(), "");
}

}  // namespace
}  // namespace formulario
