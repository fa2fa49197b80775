// A whole form written by python3's configparser, read, signed and judged by the official
// schemas, then read back from its XML and compared with the form, key by key.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "CTeTeste.h"
#include "cte/Conhecimentos.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Text.h"
#include "tests/support/PythonOracle.h"

namespace cte {
namespace {

// The road CT-e's table; the CT-e OS takes its common sections and changes what differs.
constexpr char kFormulario[] = R"PY(
import configparser, copy, sys
tabela = {
  "infCTe": {"versao": "3.00"},
  "ide": {"cCT": "12345678", "CFOP": "5353", "natOp": "PRESTACAO DE SERVICO", "mod": "57",
          "serie": "1", "nCT": "321", "dhEmi": "02/05/2018 10:15", "tpImp": "1", "tpAmb": "1",
          "tpemis": "1", "tpCTe": "0", "procEmi": "0", "verProc": "Trelm 1.0",
          "cMunEnv": "3550308", "xMunEnv": "SAO PAULO", "UFEnv": "SP", "modal": "01",
          "tpServ": "0", "cMunIni": "3550308", "xMunIni": "SAO PAULO", "UFIni": "SP",
          "cMunFim": "3304557", "xMunFim": "RIO DE JANEIRO", "UFFim": "RJ", "retira": "1",
          "indIEToma": "1"},
  "toma3": {"toma": "0"},
  "compl": {"xObs": "OBSERVACAO GERAL"},
  "emit": {"CNPJ": "11222333000181", "IE": "111222333444", "xNome": "TRANSPORTADORA LTDA",
           "xLgr": "RUA DAS FLORES", "nro": "100", "xBairro": "CENTRO", "cMun": "3550308",
           "xMun": "SAO PAULO", "CEP": "1001000", "UF": "SP"},
  "rem": {"CNPJCPF": "33000167000101", "IE": "123456789012", "xNome": "REMETENTE SA",
          "xLgr": "AVENIDA PAULISTA", "nro": "1000", "xBairro": "BELA VISTA",
          "cMun": "3550308", "xMun": "SAO PAULO", "CEP": "1310100", "UF": "SP"},
  "Dest": {"CNPJCPF": "52998224725", "xNome": "DESTINATARIO DE SOUZA", "xLgr": "RUA DA PRAIA",
           "nro": "10", "xBairro": "COPACABANA", "cMun": "3304557", "xMun": "RIO DE JANEIRO",
           "CEP": "22010000", "UF": "RJ"},
  "vPrest": {"vTPrest": "1500.00", "vRec": "1500.00"},
  "Comp001": {"xNome": "FRETE PESO", "vComp": "1500.00"},
  "ICMS00": {"CST": "00", "vBC": "1500.00", "pICMS": "12.00", "vICMS": "180.00"},
  "infCarga": {"vCarga": "50000.00", "proPred": "ELETRONICOS"},
  "infQ001": {"cUnid": "01", "tpMed": "PESO BRUTO", "qCarga": "1234.5678"},
  "infNFe001": {"chave": "35180433000167000101550010000045671102030401"},
  "Rodo": {"RNTRC": "12345678"},
}
tipo = sys.stdin.read().strip()
if tipo == "sub":
  tabela["ide"]["tpCTe"] = "3"
  tabela["infCteSub"] = {"chCte": "35180411222333000181570010000000771112233443",
                         "refCteAnu": "41180311222333000181570010000000781223344554"}
if tipo == "os":
  tabela = {k: copy.deepcopy(v) for k, v in tabela.items()
            if k not in ("rem", "Dest", "infCarga", "infQ001", "infNFe001", "Rodo")}
  tabela["ide"].update({"mod": "67", "tpServ": "6"})
  tabela["toma"] = dict(tabela["emit"], CNPJCPF="33000167000101", IE="123456789012",
                        xNome="TOMADOR DO SERVICO SA")
  del tabela["toma"]["CNPJ"]
  tabela["infServico"] = {"xDescServ": "FRETAMENTO EVENTUAL", "qCarga": "42.0000"}
  tabela["seg001"] = {"respSeg": "4", "xSeg": "SEGURADORA BRASIL", "nApol": "AP123"}
  tabela["RodoOS"] = {"TAF": "123456789012"}
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read_dict(tabela)
ini.write(sys.stdout)
)PY";

// Which model field each key of the form lands in, as text.
struct Campo {
  // secao and chave locate a value in the form that the Python script writes; valor fetches the
  // model field it should have reached. Returning text lets one comparison serve strings, integers
  // and decimals, but the lambda must then format a number exactly as the form spells it.
  const char* secao;
  const char* chave;
  std::function<std::string(const fiscal::TCTe&)> valor;
};

// casas sets the digits after the mark: 180 gives "180.00", and 1234.5678 with four gives
// "1234.5678". The mark itself comes from the process's numeric locale, and the form uses a point,
// so a comma locale would break the comparisons.
std::string Decimal(double v, int casas = 2) {
  // snprintf cuts the text at the buffer's size instead of writing past it; the amounts in the
  // form are far shorter.
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", casas, v);
  return b;
}

// Checked for each of the three forms, since the sections ide, compl and emit are kept when the
// script builds the CT-e OS. Integer fields match because the form writes them without leading
// zeros: CEP 1001000 comes back as "1001000", while "01001000" in the form would fail.
const Campo kComuns[] = {
    {"ide", "cCT", [](const fiscal::TCTe& c) { return rtl::IntToStr(c.ide().cCT); }},
    {"ide", "CFOP", [](const fiscal::TCTe& c) { return rtl::IntToStr(c.ide().CFOP); }},
    {"ide", "natOp", [](const fiscal::TCTe& c) { return c.ide().natOp; }},
    {"ide", "mod", [](const fiscal::TCTe& c) { return rtl::IntToStr(c.ide().modelo); }},
    {"ide", "nCT", [](const fiscal::TCTe& c) { return rtl::IntToStr(c.ide().nCT); }},
    {"ide", "verProc", [](const fiscal::TCTe& c) { return c.ide().verProc; }},
    {"ide", "cMunFim", [](const fiscal::TCTe& c) { return rtl::IntToStr(c.ide().cMunFim); }},
    {"ide", "xMunFim", [](const fiscal::TCTe& c) { return c.ide().xMunFim; }},
    {"ide", "UFFim", [](const fiscal::TCTe& c) { return c.ide().UFFim; }},
    {"compl", "xObs", [](const fiscal::TCTe& c) { return c.Compl().xObs; }},
    {"emit", "CNPJ", [](const fiscal::TCTe& c) { return c.emit().CNPJ; }},
    {"emit", "xLgr", [](const fiscal::TCTe& c) { return c.emit().enderEmit().xLgr; }},
    {"emit", "CEP", [](const fiscal::TCTe& c) { return rtl::IntToStr(c.emit().enderEmit().CEP); }},
};

// Checked for the road form alone. Groups are numbered from 001 in the form and from 0 in the
// model, so Comp001 is Comp()[0]. qCarga is written with four decimals, 1234.5678, hence the 4
// given to Decimal.
const Campo kRodo[] = {
    {"rem", "CNPJCPF", [](const fiscal::TCTe& c) { return c.rem().CNPJCPF; }},
    {"rem", "xBairro", [](const fiscal::TCTe& c) { return c.rem().enderReme().xBairro; }},
    {"Dest", "CNPJCPF", [](const fiscal::TCTe& c) { return c.dest().CNPJCPF; }},
    {"Dest", "xMun", [](const fiscal::TCTe& c) { return c.dest().enderDest().xMun; }},
    {"vPrest", "vTPrest", [](const fiscal::TCTe& c) { return Decimal(c.vPrest().vTPrest); }},
    {"Comp001", "xNome", [](const fiscal::TCTe& c) { return c.vPrest().Comp()[0].xNome; }},
    {"ICMS00", "vICMS",
     [](const fiscal::TCTe& c) { return Decimal(c.imp().ICMS().ICMS00().vICMS); }},
    {"infCarga", "proPred",
     [](const fiscal::TCTe& c) { return c.infCTeNorm().infCarga().proPred; }},
    {"infQ001", "qCarga",
     [](const fiscal::TCTe& c) { return Decimal(c.infCTeNorm().infCarga().infQ()[0].qCarga, 4); }},
    {"infNFe001", "chave",
     [](const fiscal::TCTe& c) { return c.infCTeNorm().infDoc().infNFe()[0].chave; }},
    {"Rodo", "RNTRC", [](const fiscal::TCTe& c) { return c.infCTeNorm().rodo().RNTRC; }},
};

// The script builds the section toma from emit, replacing its CNPJ key with CNPJCPF, so xLgr here
// shows that the copied address reaches the taker's own enderToma.
const Campo kOS[] = {
    {"toma", "CNPJCPF", [](const fiscal::TCTe& c) { return c.toma().CNPJCPF; }},
    {"toma", "xLgr", [](const fiscal::TCTe& c) { return c.toma().enderToma().xLgr; }},
    {"infServico", "xDescServ",
     [](const fiscal::TCTe& c) { return c.infCTeNorm().infServico().xDescServ; }},
    {"infServico", "qCarga",
     [](const fiscal::TCTe& c) { return Decimal(c.infCTeNorm().infServico().qCarga, 4); }},
    {"seg001", "xSeg", [](const fiscal::TCTe& c) { return c.infCTeNorm().seg()[0].xSeg; }},
    {"RodoOS", "TAF", [](const fiscal::TCTe& c) { return c.infCTeNorm().rodoOS().TAF; }},
};

// A substitute of a taker that does not pay ICMS, with the key of the annulment CT-e.
const Campo kSubstituto[] = {
    {"infCteSub", "chCte", [](const fiscal::TCTe& c) { return c.infCTeNorm().infCteSub().chCte; }},
    {"infCteSub", "refCteAnu",
     [](const fiscal::TCTe& c) { return c.infCTeNorm().infCteSub().refCteAnu; }},
};

// tipo is sent to the script, which branches on "sub" and "os" and writes the unchanged road table
// for other text. campos lists the keys to check beyond kComuns; the span does not own them, which
// holds because the arrays have static storage and outlive it.
struct Formulario {
  const char* tipo;
  std::span<const Campo> campos;
};

// The substitute is the road form with tpCTe 3 and an infCteSub section added, so its own list
// needs just the two keys of that section.
const Formulario kFormularios[] = {{"rodo", kRodo}, {"os", kOS}, {"sub", kSubstituto}};

// Comparing the reread document with the form's text, rather than with the first document, makes a
// field fail whether it was lost reading the ini, writing the XML or reading the XML.
TEST(ConhecimentoIniAssinado, FormularioCompletoPassaNosEsquemasEVoltaIgual) {
  EXIGIR_COMPARTILHADO(teste::Compartilhado("schemas/PL_CTe_300"));
  // The certificate used for signing comes from this same folder, so there is no point in going on
  // when the folder has not been prepared.
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  teste::Componente a;
  // Signing and validation depend on these settings, so they are made before the loop; one
  // configuration then serves the three forms.
  a.Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
  a.Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
  a.Conf().Geral().ExibirErroSchema = true;
  a.Conf().Certificados().SetArquivoPFX(teste::PastaPki() + "/ee_san_nopass.pfx");
  a.Conf().Arquivos().SetPathSchemas(teste::Compartilhado("schemas/PL_CTe_300"));

  for (const Formulario& f : kFormularios) {
    SCOPED_TRACE(f.tipo);
    const std::string formulario = testsupport::RunPython(kFormulario, f.tipo);
    // Each pass leaves two documents behind, the signed one and the reread one. Unless they are
    // cleared, Items(0) would be the previous form's document.
    a.cte->Conhecimentos().Clear();
    ASSERT_TRUE(a.cte->Conhecimentos().LoadFromIni(formulario));
    Conhecimento& c = a.cte->Conhecimentos().Items(0);
    c.Assinar();
    // Comes after Assinar because the document to be judged is the signed one. A refusal is
    // reported with the full validation text, and the field comparison below still runs.
    EXPECT_NO_THROW(c.Validar()) << c.ErroValidacaoCompleto();

    // The collection must keep its documents in place when it grows: c was obtained before this
    // Add and is read again on the next line.
    Conhecimento& lido = a.cte->Conhecimentos().Add();
    lido.LerXML(c.XMLAssinado());
    rtl::TMemIniFile ini;
    // Parsed from the same text that was loaded, so the expected values are the form's and need
    // not be repeated in the tables.
    ini.SetText(formulario);
    // The common keys go first, then the form's own; the explicit span gives both elements of the
    // list one type. The default "?" is no value of the form, so a key mistyped in a table fails
    // instead of matching an empty field.
    for (const auto& campos : {std::span<const Campo>(kComuns), f.campos})
      for (const Campo& campo : campos)
        EXPECT_EQ(campo.valor(lido.CTe()), ini.ReadString(campo.secao, campo.chave, "?"))
            << campo.secao << "/" << campo.chave;
  }
}

}  // namespace
}  // namespace cte
