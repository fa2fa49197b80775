// Distribution by NSU against the simulator: gzip, zlib and zip payloads, the processed CT-e and
// events saved byte for byte under names of their own digits, and hostile answers (names that
// lead out of the folder, bad identifiers, a gzip bomb, garbage) that save nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Exception.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using testsupport::JsonQuote;

constexpr char kNS[] = "http://www.portalfiscal.inf.br/cte";
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kChave[] = "35261211222333000181570010000000101000000107";
const std::string kIdEvento = std::string("ID110111") + kChave + "01";

struct Distribuicao : teste::ServicoSimulado {
  TDistribuicaoDFe& Dist() { return comp.cte->WebServices().DistribuicaoDFe(); }

  std::string Assinado(const std::string& xml, const std::string& doc, const std::string& inf) {
    return fiscal::XMLSemDeclaracao(comp.cte->SSL().Assinar(xml, doc, inf));
  }
  // A processed CT-e whose document is signed with the test PFX.
  std::string ProcCTe(const std::string& chave, int cStat) {
    const std::string cte =
        Assinado(std::string("<CTe xmlns=\"") + kNS + "\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"><ide><dhEmi>2026-12-10T10:00:00-03:00</dhEmi></ide><emit>"
                     "<CNPJ>11222333000181</CNPJ><IE>110042490114</IE><xNome>Transportes Ação Ltda"
                     "</xNome></emit><vPrest><vTPrest>1234.56</vTPrest></vPrest></infCte></CTe>",
                 "CTe", "infCte");
    return std::string(kDecl) + "<cteProc xmlns=\"" + kNS + "\" versao=\"3.00\">" + cte +
           "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><chCTe>" + chave +
           "</chCTe><dhRecbto>2026-12-10T10:01:00-03:00</dhRecbto><nProt>135260000000001"
           "</nProt><digVal>abc=</digVal><cStat>" +
           std::to_string(cStat) + "</cStat><xMotivo>x</xMotivo></infProt></protCTe></cteProc>";
  }
  std::string ProcEvento(const std::string& id) {
    const std::string ev = Assinado(
        std::string("<eventoCTe xmlns=\"") + kNS + "\" versao=\"3.00\"><infEvento Id=\"" + id +
            "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + kChave +
            "</chCTe><dhEvento>2026-12-11T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
            "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe><descEvento>"
            "Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>Erro de digitação "
            "no valor</xJust></evCancCTe></detEvento></infEvento></eventoCTe>",
        "eventoCTe", "infEvento");
    return std::string(kDecl) + "<procEventoCTe xmlns=\"" + kNS + "\" versao=\"3.00\">" + ev +
           "<retEventoCTe versao=\"3.00\"><infEvento Id=\"ID135260000000002\"><tpAmb>2</tpAmb>"
           "<verAplic>V</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento "
           "registrado</xMotivo><chCTe>" +
           kChave +
           "</chCTe><tpEvento>110111</tpEvento><xEvento>Cancelamento</xEvento><nSeqEvento>1"
           "</nSeqEvento><dhRegEvento>2026-12-11T09:00:05-03:00</dhRegEvento><nProt>"
           "135260000000002</nProt></infEvento></retEventoCTe></procEventoCTe>";
  }
  void Enfileirar(const std::string& schema, const std::string& xml,
                  const std::string& compactacao = "gzip") {
    sim->Controlar("/estado", "{\"distribuicao\": [{\"schema\": " + JsonQuote(schema) +
                                  ", \"xml\": " + JsonQuote(xml) +
                                  ", \"compactacao\": " + JsonQuote(compactacao) + "}]}");
  }
  void EnfileirarBruto(const std::string& docZip) {
    sim->Controlar("/estado",
                   "{\"distribuicao\": [{\"schema\": \"procCTe_v3.00.xsd\", "
                   "\"docZip\": " +
                       JsonQuote(docZip) + "}]}");
  }
  // Every saved file by its name, with its bytes.
  std::map<std::string, std::string> Salvos() {
    std::map<std::string, std::string> s;
    for (const std::string& f : Arquivos(comp.pasta.Path()))
      s[fs::path(f).filename().string()] = testsupport::ReadFile(comp.pasta.Path() / f);
    return s;
  }
};

TEST_F(Distribuicao, PackedDocumentsAreUnpackedAndSavedAsPacked) {
  const std::string cteGzip = ProcCTe(kChave, 101);
  const std::string chave2 = std::string(kChave).replace(30, 1, "2");
  const std::string cteZip = ProcCTe(chave2, 100);
  const std::string evento = ProcEvento(kIdEvento);
  Enfileirar("procCTe_v3.00.xsd", cteGzip, "gzip");
  Enfileirar("procEventoCTe_v3.00.xsd", evento, "zlib");
  Enfileirar("procCTe_v3.00.xsd", cteZip, "zip");
  // A summary is kept in the answer only.
  Enfileirar("resCTe_v3.00.xsd",
             std::string("<resCTe xmlns=\"") + kNS + "\"><chCTe>" + kChave + "</chCTe></resCTe>");

  ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", "")) << Dist().Msg;
  EXPECT_NE(Dist().DadosMsg.find("<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"),
            std::string::npos)
      << Dist().DadosMsg;
  EXPECT_EQ(Dist().EnvelopeSoap.find("Header"), std::string::npos);
  EXPECT_EQ(sim->Registro(1).back()["resultado"].text, "atendido");

  const TRetDistDFeInt& r = Dist().retDistDFeInt();
  EXPECT_EQ(r.cStat, 138);
  EXPECT_EQ(r.versao, "1.00");
  EXPECT_EQ(r.ultNSU, "000000000000004");
  EXPECT_EQ(r.maxNSU, "000000000000004");
  ASSERT_EQ(r.docZip.Count(), 4u);
  const TdocZipCollectionItem& a = r.docZip.Items(0);
  EXPECT_EQ(a.NSU, "000000000000001");
  EXPECT_EQ(a.schema, fiscal::schprocCTe);
  EXPECT_EQ(a.InfZip, cteGzip);
  EXPECT_EQ(a.XML, cteGzip);
  EXPECT_EQ(a.resCTe.chCTe, kChave);
  EXPECT_EQ(a.resCTe.CNPJCPF, "11222333000181");
  EXPECT_EQ(a.resCTe.xNome, "Transportes Ação Ltda");
  EXPECT_DOUBLE_EQ(a.resCTe.vNF, 1234.56);
  EXPECT_EQ(a.resCTe.nProt, "135260000000001");
  EXPECT_EQ(a.resCTe.cSitCTe, fiscal::snCancelado);
  const TdocZipCollectionItem& b = r.docZip.Items(1);
  EXPECT_EQ(b.schema, fiscal::schprocEventoCTe);
  EXPECT_EQ(b.XML, evento);
  EXPECT_EQ(b.procEvento.Id, kIdEvento);
  EXPECT_EQ(b.procEvento.tpEvento, fiscal::teCancelamento);
  EXPECT_EQ(b.procEvento.detEvento.xJust, "Erro de digitação no valor");
  EXPECT_EQ(b.procEvento.RetinfEvento.cStat, 135);
  EXPECT_EQ(b.procEvento.RetinfEvento.nProt, "135260000000002");
  EXPECT_EQ(r.docZip.Items(2).XML, cteZip);
  EXPECT_EQ(r.docZip.Items(2).resCTe.cSitCTe, fiscal::snAutorizado);
  EXPECT_EQ(r.docZip.Items(3).schema, fiscal::schresCTe);
  EXPECT_EQ(r.docZip.Items(3).XML, "");

  // Saved byte for byte, and each signature still verifies.
  const auto salvos = Salvos();
  const std::string nomeEvento = kIdEvento.substr(2) + "-procEventoCTe.xml";
  ASSERT_EQ(salvos.size(), 3u);
  EXPECT_EQ(salvos.at(std::string(kChave) + "-cte.xml"), cteGzip);
  EXPECT_EQ(salvos.at(chave2 + "-cte.xml"), cteZip);
  EXPECT_EQ(salvos.at(nomeEvento), evento);
  std::string saida;
  EXPECT_TRUE(teste::AssinaturaConfere(cteGzip, "infCte", saida)) << saida;
  EXPECT_TRUE(teste::AssinaturaConfere(cteZip, "infCte", saida)) << saida;
  EXPECT_TRUE(teste::AssinaturaConfere(evento, "infEvento", saida)) << saida;

  // One NSU asked alone.
  ASSERT_TRUE(comp.cte->DistribuicaoDFePorNSU(35, "11222333000181", "2"));
  EXPECT_NE(Dist().DadosMsg.find("<consNSU><NSU>000000000000002</NSU></consNSU>"),
            std::string::npos);
  ASSERT_EQ(Dist().retDistDFeInt().docZip.Count(), 1u);
  EXPECT_EQ(Dist().retDistDFeInt().docZip.Items(0).XML, evento);

  // Nothing new after the last NSU: 137 is a success too.
  EXPECT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", "4"));
  EXPECT_EQ(Dist().retDistDFeInt().cStat, 137);
  EXPECT_EQ(Dist().retDistDFeInt().docZip.Count(), 0u);
}

TEST_F(Distribuicao, NamesFromTheServerNeverLeaveTheFolder) {
  // Keys and identifiers that are not the digits the layout gives them.
  const std::string fora = "../../../../../../../../../../../../tmp/evil";
  ASSERT_EQ(fora.size(), 44u);
  Enfileirar("procCTe_v3.00.xsd", ProcCTe(fora, 100));
  Enfileirar("procCTe_v3.00.xsd", ProcCTe(std::string(43, '1') + "/", 100));
  Enfileirar("procEventoCTe_v3.00.xsd", ProcEvento("ID110111../../../../x"));
  Enfileirar("procEventoCTe_v3.00.xsd", ProcEvento(kIdEvento + "0"));
  Enfileirar("procEventoCTe_v3.00.xsd", ProcEvento("XX" + kIdEvento.substr(2)));
  Enfileirar("procXYZ_v3.00.xsd", ProcCTe(kChave, 100));

  ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", "0"));
  const TRetDistDFeInt& r = Dist().retDistDFeInt();
  ASSERT_EQ(r.docZip.Count(), 6u);
  for (size_t i = 0; i < r.docZip.Count(); ++i) {
    SCOPED_TRACE(i);
    // Read and kept in the answer, never named.
    EXPECT_FALSE(r.docZip.Items(i).XML.empty());
    EXPECT_EQ(NomeArquivoDistribuicao(r.docZip.Items(i)), "");
  }
  EXPECT_EQ(r.docZip.Items(5).schema, fiscal::schErro);
  EXPECT_TRUE(Salvos().empty());
  EXPECT_FALSE(fs::exists("/tmp/evil-cte.xml"));
}

TEST_F(Distribuicao, HostilePayloadsSaveNothingAndFailCleanly) {
  struct Caso {
    const char* nome;
    const char* compactacao;
    std::string docZip;
  } casos[] = {
      {"gzip bomb", "bomba", ""},
      {"not Base64 of anything packed", "", "////AAAA"},
      {"truncated gzip", "", "H4sIAAAAAAAA/7MpSE1OzUvOTFGwVUouLkoqyS9QUSjOTLGVwpXLAgA"},
      {"empty", "", ""},
  };
  int naFila = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case asks only for its own two documents: a sound one, then the hostile one.
    Dist().cUFAutor = 35;
    Dist().CNPJCPF = "11222333000181";
    Dist().ultNSU = std::to_string(naFila);
    naFila += 2;
    Enfileirar("procCTe_v3.00.xsd", ProcCTe(kChave, 100));
    if (*c.compactacao)
      Enfileirar("procCTe_v3.00.xsd", "", c.compactacao);
    else
      EnfileirarBruto(c.docZip);
    log.clear();
    const std::string erro = Erro([&] { Dist().Executar(); });
    EXPECT_EQ(erro.rfind("WebService Distribuição de DFe:\r\n- Inativo ou Inoperante tente "
                         "novamente.",
                         0),
              0u)
        << erro;
    EXPECT_TRUE(Salvos().empty());
    EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  }
}

// ---- without a server ----

TEST(DistribuicaoSemServidor, NsuIsWrittenInFifteenDigits) {
  struct Caso {
    const char *ult, *nsu, *escrito;
  } casos[] = {
      {"", "12", "<consNSU><NSU>000000000000012</NSU></consNSU>"},
      {"", "", "<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"},
      {"123456789012345", "", "<distNSU><ultNSU>123456789012345</ultNSU></distNSU>"},
      {"000000000000345", "", "<distNSU><ultNSU>000000000000345</ultNSU></distNSU>"},
      {"12a", "", "<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"},
      {"1234567890123456", "", "<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"},
      {"-5", "", "<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"},
  };
  for (const Caso& c : casos) {
    TDistDFeInt d;
    d.Versao = "1.00";
    d.tpAmb = fiscal::taHomologacao;
    d.cUFAutor = 35;
    d.CNPJCPF = "11222333000181";
    d.ultNSU = c.ult;
    d.NSU = c.nsu;
    EXPECT_TRUE(d.GerarXML()) << d.Gerador.ListaDeAlertas.Text();
    EXPECT_NE(d.Gerador.ArquivoFormatoXML.find(c.escrito), std::string::npos)
        << c.ult << "|" << c.nsu << "\n"
        << d.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(d.Gerador.ArquivoFormatoXML.rfind(
                  "<cteDadosMsg><distDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" "
                  "versao=\"1.00\"><tpAmb>2</tpAmb><cUFAutor>35</cUFAutor><CNPJ>11222333000181"
                  "</CNPJ>",
                  0),
              0u)
        << d.Gerador.ArquivoFormatoXML;
  }
}

TEST(DistribuicaoSemServidor, AnswersWithoutDocumentsOrWithTooMany) {
  TRetDistDFeInt semLote;
  semLote.Leitor.Arquivo =
      "<retDistDFeInt versao=\"1.00\"><tpAmb>2</tpAmb><cStat>137</cStat><ultNSU>5</ultNSU>"
      "</retDistDFeInt>";
  EXPECT_TRUE(semLote.LerXml());
  EXPECT_EQ(semLote.docZip.Count(), 0u);
  EXPECT_EQ(semLote.ultNSU, "5");

  TRetDistDFeInt nada;
  nada.Leitor.Arquivo = "<outro/>";
  EXPECT_FALSE(nada.LerXml());
  EXPECT_EQ(nada.XML, "<outro/>");

  // An answer with more documents than the service ever sends: read up to the bound.
  const std::string vazio = "H4sIAAAAAAAA/wMAAAAAAAAAAAA=";  // gzip of nothing
  std::string muitos = "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><loteDistDFeInt>";
  for (size_t i = 0; i < kMaxDocZip + 3; ++i)
    muitos += "<docZip NSU=\"1\" schema=\"resCTe_v3.00.xsd\">" + vazio + "</docZip>";
  TRetDistDFeInt r;
  r.Leitor.Arquivo = muitos + "</loteDistDFeInt></retDistDFeInt>";
  EXPECT_TRUE(r.LerXml());
  EXPECT_EQ(r.docZip.Count(), kMaxDocZip);

  // Documents each under their own limit, together beyond the answer's: packed by python3.
  const auto py = testsupport::RunCommand(
      "/usr/bin/python3 -c 'import base64,gzip,sys; sys.stdout.write(base64.b64encode("
      "gzip.compress(b\"<a>\" + b\" \" * " +
      std::to_string(kLimiteDocZip - 16) + ")).decode())'");
  ASSERT_EQ(py.status, 0) << py.output;
  std::string grandes = "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><loteDistDFeInt>";
  const size_t n = kLimiteDistribuicao / kLimiteDocZip + 1;
  for (size_t i = 0; i < n; ++i)
    grandes += "<docZip NSU=\"1\" schema=\"resCTe_v3.00.xsd\">" + py.output + "</docZip>";
  TRetDistDFeInt g;
  g.Leitor.Arquivo = grandes + "</loteDistDFeInt></retDistDFeInt>";
  EXPECT_THROW(g.LerXml(), rtl::Exception);
  EXPECT_EQ(g.docZip.Count(), n);
  EXPECT_EQ(g.docZip.Items(n - 2).InfZip.size(), kLimiteDocZip - 13);
  EXPECT_EQ(g.docZip.Items(n - 1).InfZip, "");
}

}  // namespace
}  // namespace cte
