// Distribution by NSU against the simulator: gzip, zlib and zip payloads, the processed CT-e and
// events saved byte for byte under names of their own digits, and hostile documents (names that
// lead out of the folder, bad identifiers, a gzip bomb, garbage) reported and kept aside as
// received under their NSU while the others of the answer are saved; the next NSU to ask.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace cte {
namespace {

namespace fs = std::filesystem;

// A document as the distribution service delivers it: gzip-compressed and in base64, by another
// writer than ours (python3's).
std::string EmGzipBase64(const std::string& documento) {
  const auto py = testsupport::RunCommand(
      "/usr/bin/python3 -c 'import base64,gzip,sys; sys.stdout.write(base64.b64encode("
      "gzip.compress(sys.stdin.buffer.read())).decode())' <<'FIM'\n" +
      documento + "\nFIM");
  EXPECT_EQ(py.status, 0) << py.output;
  return py.output;
}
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

// A processed CT-e its author wrote in ISO-8859-1, as its declaration says: read, and saved in
// UTF-8 under the UTF-8 declaration, not as Latin-1 bytes behind it; the signature, made over
// the characters, still verifies in both.
TEST_F(Distribuicao, ADocumentInAnotherEncodingIsSavedInUtf8) {
  const std::string utf8 = ProcCTe(kChave, 100);
  ASSERT_EQ(utf8.rfind(kDecl, 0), 0u);
  const std::string latin1 = rtl::Utf8ToCp1252("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                                               utf8.substr(std::string(kDecl).size()));
  ASSERT_NE(latin1.find("A\xE7\xE3o"), std::string::npos);
  std::string saida;
  ASSERT_TRUE(teste::AssinaturaConfere(latin1, "infCte", saida)) << saida;
  testsupport::ScratchDir d;
  testsupport::WriteFile(d / "doc.xml", latin1);
  const auto py = testsupport::RunCommand(
      "/usr/bin/python3 -c 'import base64,gzip,sys; sys.stdout.write(base64.b64encode("
      "gzip.compress(open(sys.argv[1], \"rb\").read())).decode())' " +
      testsupport::Quote(d / "doc.xml"));
  ASSERT_EQ(py.status, 0) << py.output;
  EnfileirarBruto(py.output);

  ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", "")) << Dist().Msg;
  const TRetDistDFeInt& r = Dist().retDistDFeInt();
  ASSERT_EQ(r.docZip.Count(), 1u);
  const TdocZipCollectionItem& item = r.docZip.Items(0);
  EXPECT_EQ(item.Erro, "");
  EXPECT_TRUE(item.InfZip == latin1);
  EXPECT_EQ(item.resCTe.xNome, "Transportes Ação Ltda");
  EXPECT_EQ(item.XML, utf8);
  const auto salvos = Salvos();
  ASSERT_EQ(salvos.count(std::string(kChave) + "-cte.xml"), 1u);
  const std::string salvo = salvos.at(std::string(kChave) + "-cte.xml");
  EXPECT_EQ(salvo, utf8);
  EXPECT_TRUE(teste::AssinaturaConfere(salvo, "infCte", saida)) << saida;
}

TEST_F(Distribuicao, NamesFromTheServerNeverLeaveTheFolder) {
  // Keys and identifiers that are not the digits the layout gives them, and a schema of no
  // known layout: each reported and kept aside under its NSU, never under its own name.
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
  std::set<std::string> aParte;
  for (size_t i = 0; i < r.docZip.Count(); ++i) {
    SCOPED_TRACE(i);
    const TdocZipCollectionItem& item = r.docZip.Items(i);
    EXPECT_FALSE(item.Erro.empty());
    EXPECT_EQ(item.XML, "");
    EXPECT_EQ(NomeArquivoDistribuicao(item), "");
    EXPECT_EQ(item.Bruto.rfind("<docZip NSU=\"" + item.NSU + "\"", 0), 0u) << item.Bruto;
    EXPECT_NE(Dist().Msg.find("Documento do NSU " + item.NSU + " não lido"), std::string::npos)
        << Dist().Msg;
    aParte.insert(item.NSU + "-docZip.xml");
  }
  EXPECT_EQ(r.docZip.Items(5).schema, fiscal::schErro);
  EXPECT_NE(r.docZip.Items(5).Erro.find("procXYZ_v3.00.xsd"), std::string::npos);
  std::set<std::string> salvos;
  for (const auto& [nome, bytes] : Salvos()) salvos.insert(nome);
  EXPECT_EQ(salvos, aParte);
  EXPECT_FALSE(fs::exists("/tmp/evil-cte.xml"));
  // Each one was reported: the NSU moves past them all.
  EXPECT_EQ(r.NSUSeguinte("0"), "000000000000006");
}

TEST_F(Distribuicao, ADocumentThatCannotBeReadIsSetAsideAndTheOthersSaved) {
  std::string dataRuim = ProcCTe(kChave, 100);
  dataRuim.replace(dataRuim.find("2026-12-10T10:00:00"), 19, "2026-13-45T99:00:00");
  struct Caso {
    const char* nome;
    const char* schema;
    std::string xml;
    const char* compactacao;
    std::string docZip;  // sent as it stands when not empty
  } casos[] = {
      {"malformed date", "procCTe_v3.00.xsd", dataRuim, "gzip", ""},
      {"gzip bomb", "procCTe_v3.00.xsd", "", "bomba", ""},
      {"not Base64 of anything packed", "procCTe_v3.00.xsd", "", "", "////AAAA"},
      {"truncated gzip", "procCTe_v3.00.xsd", "", "",
       "H4sIAAAAAAAA/7MpSE1OzUvOTFGwVUouLkoqyS9QUSjOTLGVwpXLAgA"},
      {"empty", "procCTe_v3.00.xsd", "", "", "-"},
      {"another layout", "procCTe_v3.00.xsd", "<nfeProc><NFe/></nfeProc>", "gzip", ""},
      {"unknown schema", "procMDFe_v3.00.xsd", ProcCTe(kChave, 100), "zlib", ""},
  };
  const std::string bom = ProcCTe(kChave, 100);
  const std::string evento = ProcEvento(kIdEvento);
  int nsu = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A sound document on each side of the bad one; each case asks only for its own three.
    const std::string pedido = std::to_string(nsu);
    Enfileirar("procCTe_v3.00.xsd", bom);
    if (c.docZip.empty())
      Enfileirar(c.schema, c.xml, c.compactacao);
    else
      EnfileirarBruto(c.docZip == "-" ? "" : c.docZip);
    Enfileirar("procEventoCTe_v3.00.xsd", evento, "zip");
    nsu += 3;
    char ruim[16];
    std::snprintf(ruim, sizeof ruim, "%015d", nsu - 1);

    ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", pedido)) << Dist().Msg;
    const TRetDistDFeInt& r = Dist().retDistDFeInt();
    ASSERT_EQ(r.docZip.Count(), 3u);
    EXPECT_EQ(r.docZip.Items(0).Erro, "");
    EXPECT_EQ(r.docZip.Items(0).XML, bom);
    EXPECT_EQ(r.docZip.Items(2).Erro, "");
    EXPECT_EQ(r.docZip.Items(2).XML, evento);
    const TdocZipCollectionItem& mau = r.docZip.Items(1);
    EXPECT_NE(mau.Erro, "");
    EXPECT_EQ(mau.XML, "");
    EXPECT_EQ(mau.resCTe.chCTe, "");
    EXPECT_NE(Dist().Msg.find(std::string("Documento do NSU ") + ruim + " não lido: "),
              std::string::npos)
        << Dist().Msg;
    // Saved: the sound ones under their names, the bad one as received under its NSU.
    const auto salvos = Salvos();
    EXPECT_EQ(salvos.at(std::string(kChave) + "-cte.xml"), bom);
    EXPECT_EQ(salvos.at(kIdEvento.substr(2) + "-procEventoCTe.xml"), evento);
    const std::string aParte = salvos.at(std::string(ruim) + "-docZip.xml");
    EXPECT_NE(aParte.find(mau.Bruto), std::string::npos);
    EXPECT_NE(mau.Bruto.find("</docZip>"), std::string::npos);
    // Past all three: asking again from there finds nothing.
    EXPECT_EQ(r.NSUSeguinte(pedido), std::to_string(1000000000000000 + nsu).substr(1));
    EXPECT_FALSE(r.HaMais(pedido));
    EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  }
  for (const auto& [nome, bytes] : Salvos()) EXPECT_LE(bytes.size(), 1u << 20) << nome;
}

// A schema name of accented letters (and one of 4-byte characters) longer than what the messages
// quote: the failure and the service's message cut it between characters, never inside one.
TEST_F(Distribuicao, ALongAccentedSchemaNameIsQuotedWholeCharactersOnly) {
  const auto repetido = [](std::string inicio, const std::string& letra, int vezes) {
    for (int i = 0; i < vezes; ++i) inicio += letra;
    return inicio;
  };
  // Odd and even starts, so that some cut falls inside a character.
  const std::string nomes[] = {repetido("a", "ç", 40), repetido("ab", "🚚", 20)};
  for (const std::string& nome : nomes) Enfileirar(nome, ProcCTe(kChave, 100));
  ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", "0"));
  const TRetDistDFeInt& r = Dist().retDistDFeInt();
  ASSERT_EQ(r.docZip.Count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string& erro = r.docZip.Items(i).Erro;
    EXPECT_NE(erro.find("Schema desconhecido"), std::string::npos) << erro;
    EXPECT_TRUE(rtl::IsValidUtf8(erro)) << erro;
  }
  EXPECT_NE(Dist().Msg.find("Documento do NSU 000000000000002 não lido: Schema"), std::string::npos)
      << Dist().Msg;
  EXPECT_TRUE(rtl::IsValidUtf8(Dist().Msg)) << Dist().Msg;
}

TEST_F(Distribuicao, AskingUntilTheEndStopsWhenTheNsuStopsMoving) {
  for (int i = 0; i < 4; ++i) Enfileirar("procCTe_v3.00.xsd", ProcCTe(kChave, 100));
  EnfileirarBruto("////AAAA");
  std::string ult = "0";
  int pedidos = 0;
  for (; pedidos < 10; ++pedidos) {
    ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", ult)) << Dist().Msg;
    const TRetDistDFeInt& r = Dist().retDistDFeInt();
    const bool mais = r.HaMais(ult);
    ult = r.NSUSeguinte(ult);
    if (!mais) break;
  }
  EXPECT_EQ(pedidos, 0);
  EXPECT_EQ(ult, "000000000000005");
  // Nothing after it: 137 keeps the NSU and ends the asking.
  ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", ult));
  EXPECT_EQ(Dist().retDistDFeInt().cStat, 137);
  EXPECT_EQ(Dist().retDistDFeInt().NSUSeguinte(ult), ult);
  EXPECT_FALSE(Dist().retDistDFeInt().HaMais(ult));
}

// A delivered event of a type not known here (a newer one of the table, say), or that names no
// type, is no correction letter: it keeps the code it carried and is filed among the events, not
// with the correction letters. A known type is still filed under its own name.
TEST_F(Distribuicao, AnEventOfATypeNotKnownHereIsNotFiledAsACorrectionLetter) {
  comp.Conf().Arquivos().AdicionarLiteral = true;
  const struct {
    const char* codigoDoId;
    const char* tpEvento;  // as the event and its answer write it
    fiscal::TpcnTpEvento tipo;
    const char* codigoLido;
    const char* pasta;  // empty: any but the correction letters'
  } casos[] = {
      {"110180", "<tpEvento>110180</tpEvento>", fiscal::teNaoConhecido, "110180", ""},
      {"110111", "<tpEvento>110111</tpEvento>", fiscal::teCancelamento, "", "Cancelamento"},
      // No type named: not known here either.
      {"110190", "", fiscal::teNaoConhecido, "", ""},
      {"110191", "<tpEvento/>", fiscal::teNaoConhecido, "", ""},
      {"110192", "<tpEvento> </tpEvento>", fiscal::teNaoConhecido, "", ""},
  };
  int nsu = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tpEvento);
    const std::string id = std::string("ID") + c.codigoDoId + kChave + "01";
    std::string xml = ProcEvento(id);
    for (size_t p = xml.find("<tpEvento>110111</tpEvento>"); p != std::string::npos;
         p = xml.find("<tpEvento>110111</tpEvento>", p + 1))
      xml.replace(p, 27, c.tpEvento);
    Enfileirar("procEventoCTe_v3.00.xsd", xml);
    ASSERT_TRUE(comp.cte->DistribuicaoDFePorUltNSU(35, "11222333000181", std::to_string(nsu++)))
        << Dist().Msg;
    const TRetDistDFeInt& r = Dist().retDistDFeInt();
    ASSERT_EQ(r.docZip.Count(), 1u);
    const TprocEvento& e = r.docZip.Items(0).procEvento;
    EXPECT_EQ(r.docZip.Items(0).Erro, "");
    EXPECT_EQ(e.tpEvento, c.tipo);
    EXPECT_EQ(e.codigoTpEvento, c.codigoLido);
    EXPECT_EQ(e.RetinfEvento.tpEvento, c.tipo);
    EXPECT_EQ(e.RetinfEvento.nProt, "135260000000002");

    const std::string nome = id.substr(2) + "-procEventoCTe.xml";
    std::string pasta;
    for (const std::string& f : Arquivos(comp.pasta.Path()))
      if (fs::path(f).filename() == nome) pasta = fs::path(f).parent_path().filename().string();
    ASSERT_FALSE(pasta.empty()) << nome << " not saved";
    EXPECT_EQ(Salvos().at(nome), xml);
    if (*c.pasta)
      EXPECT_EQ(pasta, c.pasta);
    else
      EXPECT_NE(pasta, "CCe");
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

  // An answer with more documents than the service ever sends: read up to the bound, and the
  // NSU moves on only past the documents read.
  const std::string vazio = "H4sIAAAAAAAA/wMAAAAAAAAAAAA=";  // gzip of nothing
  std::string muitos = "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>" +
                       std::to_string(kMaxDocZip + 3) + "</ultNSU><maxNSU>" +
                       std::to_string(kMaxDocZip + 3) + "</maxNSU><loteDistDFeInt>";
  for (size_t i = 0; i < kMaxDocZip + 3; ++i)
    muitos += "<docZip NSU=\"" + std::to_string(i + 1) + "\" schema=\"resCTe_v3.00.xsd\">" + vazio +
              "</docZip>";
  TRetDistDFeInt r;
  r.Leitor.Arquivo = muitos + "</loteDistDFeInt></retDistDFeInt>";
  EXPECT_TRUE(r.LerXml());
  EXPECT_EQ(r.docZip.Count(), kMaxDocZip);
  EXPECT_EQ(r.NSUSeguinte("0"), std::to_string(1000000000000000 + kMaxDocZip).substr(1));
  EXPECT_TRUE(r.HaMais("0"));

  // Documents each under their own limit, together beyond the answer's: packed by python3.
  // The ones past the answer's room are reported, not read.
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
  EXPECT_TRUE(g.LerXml());
  EXPECT_EQ(g.docZip.Count(), n);
  EXPECT_EQ(g.docZip.Items(n - 2).InfZip.size(), kLimiteDocZip - 13);
  EXPECT_EQ(g.docZip.Items(n - 2).Erro, "");
  EXPECT_EQ(g.docZip.Items(n - 1).InfZip, "");
  EXPECT_NE(g.docZip.Items(n - 1).Erro, "");
  EXPECT_NE(g.docZip.Items(n - 1).Bruto.find(py.output), std::string::npos);
}

// Payloads that unpack soundly to no document at all (packed by python3): each is reported with
// its failure, not read as a document of nothing, and the sound one after them is read.
TEST(DistribuicaoSemServidor, APayloadHoldingNoDocumentIsReported) {
  const auto py = testsupport::RunCommand(R"(/usr/bin/python3 -c '
import base64, gzip, io, sys, zipfile, zlib
def zip_(*entradas):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        for nome, dados in entradas:
            z.writestr(nome, dados)
    return b.getvalue()
resumo = b"<resCTe versao=\"1.00\"><chCTe>1</chCTe></resCTe>"
for dados in (gzip.compress(b""), zlib.compress(b""), gzip.compress(b" \r\n\t "),
              gzip.compress(b"") + gzip.compress(b""), zip_(("vazio.xml", b"")),
              zip_(("pasta/", b""), ("pasta/resCTe.xml", resumo)), gzip.compress(resumo)):
    print(base64.b64encode(dados).decode())
')");
  ASSERT_EQ(py.status, 0) << py.output;
  std::istringstream linhas(py.output);
  std::string texto = "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><loteDistDFeInt>";
  std::string b64;
  int nsu = 0;
  while (linhas >> b64)
    texto += "<docZip NSU=\"" + std::to_string(++nsu) + "\" schema=\"resCTe_v3.00.xsd\">" + b64 +
             "</docZip>";
  ASSERT_EQ(nsu, 7);
  TRetDistDFeInt r;
  r.Leitor.Arquivo = texto + "</loteDistDFeInt></retDistDFeInt>";
  ASSERT_TRUE(r.LerXml());
  ASSERT_EQ(r.docZip.Count(), 7u);
  for (size_t i = 0; i + 1 < r.docZip.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(r.docZip.Items(i).Erro, "");
    EXPECT_NE(r.docZip.Items(i).Bruto, "");
    EXPECT_EQ(NomeArquivoDistribuicaoErro(r.docZip.Items(i)),
              std::to_string(1000000000000000 + i + 1).substr(1) + "-docZip.xml");
  }
  EXPECT_EQ(r.docZip.Items(6).Erro, "");
  EXPECT_EQ(r.docZip.Items(6).InfZip, "<resCTe versao=\"1.00\"><chCTe>1</chCTe></resCTe>");
}

TEST(DistribuicaoSemServidor, TheNextNsuNeverGoesBackNorPastWhatWasRead) {
  struct Caso {
    const char* nome;
    int cStat;
    const char *ult, *max, *pedido, *seguinte;
    bool mais;
  } casos[] = {
      {"more to come", 138, "10", "20", "5", "000000000000010", true},
      {"the last ones", 138, "10", "10", "5", "000000000000010", false},
      {"backwards", 138, "3", "20", "5", "000000000000005", false},
      {"missing ultNSU", 138, nullptr, "20", "5", "000000000000005", false},
      {"ultNSU no number", 138, "1x", "20", "5", "000000000000005", false},
      {"ultNSU of 16 digits", 138, "1234567890123456", "9999999999999999", "5", "000000000000005",
       false},
      {"huge maxNSU", 138, "10", "999999999999999", "5", "000000000000010", true},
      {"maxNSU below ultNSU", 138, "10", "8", "5", "000000000000010", false},
      {"maxNSU no number", 138, "10", "99999999999999999999", "5", "000000000000010", false},
      {"nothing found", 137, "5", "5", "5", "000000000000005", false},
      {"too many requests", 656, "10", "20", "5", "000000000000005", false},
      {"pedido not a number", 138, "10", "20", "x", "000000000000010", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string texto = "<retDistDFeInt versao=\"1.00\"><cStat>" + std::to_string(c.cStat) +
                        "</cStat><maxNSU>" + c.max + "</maxNSU>";
    if (c.ult) texto += std::string("<ultNSU>") + c.ult + "</ultNSU>";
    TRetDistDFeInt r;
    r.Leitor.Arquivo = texto + "</retDistDFeInt>";
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.NSUSeguinte(c.pedido), c.seguinte);
    EXPECT_EQ(r.HaMais(c.pedido), c.mais);
  }
}

// Answers of servers that write every element under a prefix, an attribute holding '>' in its
// quoted value, or the packed text as a CDATA section or with character references: the
// documents are read all the same.
TEST(DistribuicaoSemServidor, DocumentsUnderAPrefixOrAfterAQuotedGreaterThanAreRead) {
  const std::string resumo = "<resCTe xmlns=\"" + std::string(kNS) + "\" versao=\"1.00\"><chCTe>" +
                             kChave + "</chCTe><xNome>Transportes Ação</xNome></resCTe>";
  const std::string b64 = EmGzipBase64(resumo);
  const std::string prefixada =
      "<ns2:retDistDFeInt xmlns:ns2=\"" + std::string(kNS) +
      "\" versao=\"1.00\"><ns2:cStat>138</ns2:cStat><ns2:ultNSU>8</ns2:ultNSU>"
      "<ns2:loteDistDFeInt><ns2:docZip NSU=\"7\" schema=\"resCTe_v3.00.xsd\">" +
      b64 + "</ns2:docZip><ns2:docZip NSU=\"8\" schema=\"resCTe_v3.00.xsd\">" + b64 +
      "</ns2:docZip></ns2:loteDistDFeInt></ns2:retDistDFeInt>";
  const std::string aspas =
      "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>8</ultNSU><loteDistDFeInt>"
      "<docZip NSU=\"7\" obs=\"a>b\" schema=\"resCTe_v3.00.xsd\">" +
      b64 + "</docZip><docZip obs='>' NSU=\"8\" schema=\"resCTe_v3.00.xsd\">" + b64 +
      "</docZip></loteDistDFeInt></retDistDFeInt>";
  // The same text as a CDATA section, or with character references and line breaks in it.
  const std::string cdata =
      "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>8</ultNSU><loteDistDFeInt>"
      "<docZip NSU=\"7\" schema=\"resCTe_v3.00.xsd\"><![CDATA[" +
      b64 + "]]></docZip><docZip NSU=\"8\" schema=\"resCTe_v3.00.xsd\">&#x48;" + b64.substr(1, 20) +
      "\r\n" + b64.substr(21) + "</docZip></loteDistDFeInt></retDistDFeInt>";
  for (const std::string& texto : {prefixada, aspas, cdata}) {
    TRetDistDFeInt r;
    r.Leitor.Arquivo = texto;
    ASSERT_TRUE(r.LerXml());
    ASSERT_EQ(r.docZip.Count(), 2u) << texto;
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(texto.substr(0, 20) + " item " + std::to_string(i));
      EXPECT_EQ(r.docZip.Items(i).Erro, "");
      EXPECT_EQ(r.docZip.Items(i).NSU, std::to_string(7 + i));
      EXPECT_EQ(r.docZip.Items(i).InfZip, resumo + "\n");
    }
    EXPECT_EQ(r.NSUSeguinte("0"), "000000000000008");
  }
}

// An answer whose message comes as escaped text, as some servers send their results, and a
// sender's name or number longer than any folder name: the documents are read and saved all
// the same.
TEST(DistribuicaoSemServidor, EscapedAnswersAndLongSenderNamesOrNumbersStillSaveTheDocuments) {
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_AN_H]\nCTeDistribuicaoDFe_1.00=https://127.0.0.1:1/x\n",
                               "distDFeInt_v1.00.xsd");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  comp.Conf().Arquivos().Salvar = true;
  const auto processado = [](const std::string& xNome, const std::string& cnpj) {
    return std::string(kDecl) + "<cteProc xmlns=\"" + kNS + "\" versao=\"3.00\"><CTe xmlns=\"" +
           kNS + "\"><infCte Id=\"CTe" + kChave +
           "\" versao=\"3.00\"><ide><dhEmi>2026-12-10T10:00:00-03:00</dhEmi></ide><emit><CNPJ>" +
           cnpj + "</CNPJ><xNome>" + xNome +
           "</xNome></emit></infCte></CTe>"
           "<protCTe versao=\"3.00\"><infProt><chCTe>" +
           kChave +
           "</chCTe><nProt>135260000000001</nProt><digVal>abc=</digVal><cStat>100</cStat></infProt>"
           "</protCTe></cteProc>";
  };
  const auto mensagem = [](const std::string& proc) {
    const std::string zipado = EmGzipBase64(proc);
    return "<retDistDFeInt xmlns=\"" + std::string(kNS) +
           "\" versao=\"1.00\"><tpAmb>2</tpAmb><verAplic>AN</verAplic><cStat>138</cStat><xMotivo>"
           "Documento localizado</xMotivo><ultNSU>000000000000007</ultNSU><maxNSU>000000000000007"
           "</maxNSU><loteDistDFeInt><docZip NSU=\"000000000000007\" "
           "schema=\"procCTe_v3.00.xsd\">" +
           zipado + "</docZip></loteDistDFeInt></retDistDFeInt>";
  };
  auto s = CriarServico<teste::Roteirizado<TDistribuicaoDFe>>(*comp.cte);
  s->cUFAutor = 35;
  s->CNPJCPF = "11222333000181";
  s->ultNSU = "0";
  struct Caso {
    bool escapado;
    std::string xNome;
    std::string cnpj = "11222333000181";
  } casos[] = {
      {false, "Transportes Ação &amp; Cia"},
      {true, "Transportes Ação &amp; Cia"},
      // Saved by the sender's name or number: one longer than any folder name can be is cut.
      {false, std::string(400, 'N')},
      {false, "Transportes", std::string(400, '1')},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.xNome);
    comp.Conf().Arquivos().DownloadCTe().SepararPorNome = c.xNome.size() > 60;
    comp.Conf().Arquivos().SepararPorCNPJ = c.cnpj.size() > 14;
    const std::string proc = processado(c.xNome, c.cnpj);
    const auto salvos = [&] {
      std::vector<fs::path> achados;
      for (const auto& f : fs::recursive_directory_iterator(comp.pasta.Path()))
        if (f.path().filename() == std::string(kChave) + "-cte.xml") achados.push_back(f.path());
      return achados;
    };
    for (const fs::path& f : salvos()) fs::remove(f);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<soap:Body><cteDistDFeInteresseResponse><cteDistDFeInteresseResult>" +
        (c.escapado ? fiscal::TratarEntidadesXML(mensagem(proc), false) : mensagem(proc)) +
        "</cteDistDFeInteresseResult></cteDistDFeInteresseResponse></soap:Body>"
        "</soap:Envelope>";
    ASSERT_TRUE(s->Executar()) << s->Msg;
    const TRetDistDFeInt& r = s->retDistDFeInt();
    EXPECT_EQ(r.ultNSU, "000000000000007");
    ASSERT_EQ(r.docZip.Count(), 1u);
    EXPECT_EQ(r.docZip.Items(0).Erro, "");
    EXPECT_EQ(r.docZip.Items(0).XML, proc);
    const auto achados = salvos();
    ASSERT_EQ(achados.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(achados[0]), proc);
    for (const fs::path& parte : achados[0].parent_path().lexically_relative(comp.pasta.Path()))
      EXPECT_LE(parte.string().size(), 60u) << achados[0];
  }
}

// A status text of the server that quotes markup, escaped as XML asks: it stays text. Read
// again with its entities expanded, it became elements, and the answer's NSU, status and
// documents were those the text spelt, so the next request skipped every document in between.
TEST(DistribuicaoSemServidor, MarkupQuotedInTheStatusTextIsNoPartOfTheAnswer) {
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_AN_H]\nCTeDistribuicaoDFe_1.00=https://127.0.0.1:1/x\n",
                               "distDFeInt_v1.00.xsd");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TDistribuicaoDFe>>(*comp.cte);
  s->cUFAutor = 35;
  s->CNPJCPF = "11222333000181";
  s->ultNSU = "5";
  const std::string citado =
      "Consumo indevido &lt;cStat&gt;138&lt;/cStat&gt;&lt;ultNSU&gt;999999999999999&lt;/ultNSU&gt;"
      "&lt;maxNSU&gt;999999999999999&lt;/maxNSU&gt;&lt;docZip NSU=&quot;6&quot; "
      "schema=&quot;resCTe_v3.00.xsd&quot;&gt;H4sIAAAAAAAA/wMAAAAAAAAAAAA=&lt;/docZip&gt;";
  const struct {
    const char* nome;
    std::string resposta;
    int cStat;
    bool sucesso;
    const char* seguinte;
  } casos[] = {
      {"status before the fields",
       "<retDistDFeInt xmlns=\"" + std::string(kNS) +
           "\" versao=\"1.00\"><tpAmb>2</tpAmb><verAplic>AN</verAplic><xMotivo>" + citado +
           "</xMotivo><cStat>656</cStat><ultNSU>000000000000005</ultNSU><maxNSU>"
           "000000000000009</maxNSU></retDistDFeInt>",
       656, false, "000000000000005"},
      {"in the usual order",
       "<retDistDFeInt xmlns=\"" + std::string(kNS) +
           "\" versao=\"1.00\"><tpAmb>2</tpAmb><verAplic>AN</verAplic><cStat>137</cStat>"
           "<xMotivo>" +
           citado +
           "</xMotivo><ultNSU>000000000000005</ultNSU><maxNSU>000000000000009</maxNSU>"
           "</retDistDFeInt>",
       137, true, "000000000000005"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<soap:Body><cteDistDFeInteresseResponse><cteDistDFeInteresseResult>" +
        c.resposta +
        "</cteDistDFeInteresseResult></cteDistDFeInteresseResponse></soap:Body>"
        "</soap:Envelope>";
    bool ok = false;
    try {
      ok = s->Executar();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(ok, c.sucesso);
    const TRetDistDFeInt& r = s->retDistDFeInt();
    EXPECT_EQ(r.cStat, c.cStat);
    EXPECT_EQ(r.ultNSU, "000000000000005");
    EXPECT_EQ(r.docZip.Count(), 0u);
    EXPECT_EQ(r.NSUSeguinte("5"), c.seguinte);
    EXPECT_FALSE(r.HaMais("5"));
    EXPECT_NE(r.xMotivo.find("<ultNSU>999999999999999</ultNSU>"), std::string::npos) << r.xMotivo;
  }
}

TEST(DistribuicaoSemServidor, AProcessedCTeOSWithItsIdInAnotherFormIsReadAndNamed) {
  // A CT-e OS of another system: the Id after the version, in single quotes with blanks around
  // "=", and an event beside it. Packed by python3.
  const std::string chave = "35261211222333000181670010000000101000000103";
  const std::string os =
      std::string(kDecl) + "<cteOSProc versao=\"3.00\" xmlns=\"" + kNS +
      "\"><CTeOS versao=\"3.00\" xmlns=\"" + kNS + "\"><infCte versao='3.00' Id = 'CTe" + chave +
      "'><ide><dhEmi>2026-12-10T10:00:00-02:00</dhEmi></ide><emit><CNPJ>11222333000181</CNPJ>"
      "<IE>110042490114</IE><xNome>Fretamentos Ltda</xNome></emit><vPrest><vTPrest>80.00"
      "</vTPrest></vPrest></infCte></CTeOS><protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb>"
      "<chCTe>" +
      chave +
      "</chCTe><dhRecbto>2026-12-10T10:01:00-02:00</dhRecbto><nProt>135260000000001</nProt>"
      "<digVal>abc=</digVal><cStat>100</cStat><xMotivo>x</xMotivo></infProt></protCTe>"
      "</cteOSProc>";
  const std::string zipado = EmGzipBase64(os);
  TRetDistDFeInt r;
  r.Leitor.Arquivo =
      "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>1</ultNSU><loteDistDFeInt>"
      "<docZip NSU=\"1\" schema=\"procCTeOS_v3.00.xsd\">" +
      zipado + "</docZip></loteDistDFeInt></retDistDFeInt>";
  ASSERT_TRUE(r.LerXml());
  ASSERT_EQ(r.docZip.Count(), 1u);
  const TdocZipCollectionItem& d = r.docZip.Items(0);
  EXPECT_EQ(d.Erro, "");
  EXPECT_EQ(d.resCTe.chCTe, chave);
  EXPECT_EQ(d.resCTe.nProt, "135260000000001");
  EXPECT_EQ(NomeArquivoDistribuicao(d), chave + "-cte.xml");
}

// Documents of other systems with comments: an element commented out (an old Id, another
// key, the root's end tag) is no part of the document, which is read and named by its own Id
// and kept whole; were it read from the comment, it was saved under another document's name,
// over that document.
TEST(DistribuicaoSemServidor, ElementsCommentedOutInADocumentNameNothing) {
  const std::string outra = "35261211222333000181570010000000991000000995";
  const std::string outroId = std::string("ID110111") + outra + "01";
  const std::string proc =
      std::string(kDecl) + "<cteProc xmlns=\"" + kNS +
      "\" versao=\"3.00\"><!-- <CTe><infCte Id=\"CTe" + outra +
      "\" versao=\"3.00\"> </cteProc> --><CTe xmlns=\"" + kNS + "\"><infCte Id=\"CTe" + kChave +
      "\" versao=\"3.00\"><ide><dhEmi>2026-12-10T10:00:00-03:00</dhEmi></ide><emit>"
      "<!-- <CNPJ>99999999000191</CNPJ> --><CNPJ>11222333000181</CNPJ><xNome>Transportes"
      "</xNome></emit></infCte></CTe><protCTe versao=\"3.00\"><infProt><chCTe>" +
      kChave +
      "</chCTe><!-- <nProt>135260000000999</nProt> --><nProt>135260000000001</nProt>"
      "<cStat>100</cStat></infProt></protCTe></cteProc>";
  const std::string evento =
      std::string(kDecl) + "<procEventoCTe xmlns=\"" + kNS +
      "\" versao=\"3.00\"><!-- <eventoCTe><infEvento Id=\"" + outroId +
      "\"> --><eventoCTe versao=\"3.00\"><infEvento Id=\"" + kIdEvento +
      "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + kChave +
      "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></eventoCTe>"
      "<retEventoCTe versao=\"3.00\"><infEvento><cStat>135</cStat><nProt>135260000000002"
      "</nProt></infEvento></retEventoCTe></procEventoCTe>";
  TRetDistDFeInt r;
  r.Leitor.Arquivo =
      "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>2</ultNSU><loteDistDFeInt>"
      "<docZip NSU=\"1\" schema=\"procCTe_v3.00.xsd\">" +
      EmGzipBase64(proc) + "</docZip><docZip NSU=\"2\" schema=\"procEventoCTe_v3.00.xsd\">" +
      EmGzipBase64(evento) + "</docZip></loteDistDFeInt></retDistDFeInt>";
  ASSERT_TRUE(r.LerXml());
  ASSERT_EQ(r.docZip.Count(), 2u);
  const TdocZipCollectionItem& d = r.docZip.Items(0);
  EXPECT_EQ(d.Erro, "");
  EXPECT_EQ(d.resCTe.chCTe, kChave);
  EXPECT_EQ(d.resCTe.CNPJCPF, "11222333000181");
  EXPECT_EQ(d.resCTe.nProt, "135260000000001");
  EXPECT_EQ(NomeArquivoDistribuicao(d), std::string(kChave) + "-cte.xml");
  // The saved document is the whole of it, up to its own end.
  EXPECT_NE(d.XML.find("<cStat>100</cStat></infProt></protCTe></cteProc>"), std::string::npos)
      << d.XML;
  const TdocZipCollectionItem& e = r.docZip.Items(1);
  EXPECT_EQ(e.Erro, "");
  EXPECT_EQ(e.procEvento.Id, kIdEvento);
  EXPECT_EQ(NomeArquivoDistribuicao(e), kIdEvento.substr(2) + "-procEventoCTe.xml");
  for (const TdocZipCollectionItem* item : {&d, &e})
    EXPECT_EQ(item->XML.find(outra), std::string::npos) << item->XML;
}

// Delivered documents of a writer that puts blanks in front of the '>' of its tags ("</cteProc >",
// "</infProt\n>"): the tag reader looked for the plain tags only, so such a document was not
// recognised and was set aside as one without its group or key, never saved.
TEST(DistribuicaoSemServidor, DocumentsWithBlanksBeforeTheEndOfTheirTagsAreReadAndNamed) {
  const std::string proc =
      std::string(kDecl) + "<cteProc xmlns=\"" + kNS + "\" versao=\"3.00\" ><CTe xmlns=\"" + kNS +
      "\"\n><infCte Id=\"CTe" + kChave +
      "\" versao=\"3.00\" ><ide><dhEmi>2026-12-10T10:00:00-03:00</dhEmi ></ide><emit><CNPJ\t>"
      "11222333000181</CNPJ><xNome>Transportes</xNome ></emit\r\n></infCte ></CTe >"
      "<protCTe versao=\"3.00\"><infProt><chCTe>" +
      kChave +
      "</chCTe ><nProt>135260000000001</nProt\n><cStat>100</cStat></infProt\n></protCTe >"
      "</cteProc >";
  const std::string evento =
      std::string(kDecl) + "<procEventoCTe xmlns=\"" + kNS +
      "\" versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"" + kIdEvento +
      "\" ><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ ><chCTe>" + kChave +
      "</chCTe><tpEvento>110111</tpEvento ><nSeqEvento>1</nSeqEvento></infEvento ></eventoCTe >"
      "<retEventoCTe versao=\"3.00\"><infEvento><cStat>135</cStat><nProt>135260000000002"
      "</nProt ></infEvento></retEventoCTe></procEventoCTe\r\n>";
  TRetDistDFeInt r;
  r.Leitor.Arquivo =
      "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>2</ultNSU><loteDistDFeInt>"
      "<docZip NSU=\"1\" schema=\"procCTe_v3.00.xsd\">" +
      EmGzipBase64(proc) + "</docZip><docZip NSU=\"2\" schema=\"procEventoCTe_v3.00.xsd\">" +
      EmGzipBase64(evento) + "</docZip></loteDistDFeInt></retDistDFeInt>";
  ASSERT_TRUE(r.LerXml());
  ASSERT_EQ(r.docZip.Count(), 2u);
  const TdocZipCollectionItem& d = r.docZip.Items(0);
  EXPECT_EQ(d.Erro, "");
  EXPECT_EQ(d.resCTe.chCTe, kChave);
  EXPECT_EQ(d.resCTe.CNPJCPF, "11222333000181");
  EXPECT_EQ(d.resCTe.nProt, "135260000000001");
  EXPECT_EQ(d.resCTe.cSitCTe, fiscal::snAutorizado);
  EXPECT_EQ(NomeArquivoDistribuicao(d), std::string(kChave) + "-cte.xml");
  // Kept whole, up to its own end.
  EXPECT_TRUE(d.XML.ends_with("</protCTe></cteProc>")) << d.XML;
  const TdocZipCollectionItem& e = r.docZip.Items(1);
  EXPECT_EQ(e.Erro, "");
  EXPECT_EQ(e.procEvento.Id, kIdEvento);
  EXPECT_EQ(e.procEvento.CNPJ, "11222333000181");
  EXPECT_EQ(e.procEvento.RetinfEvento.nProt, "135260000000002");
  EXPECT_EQ(NomeArquivoDistribuicao(e), kIdEvento.substr(2) + "-procEventoCTe.xml");
  EXPECT_TRUE(e.XML.ends_with("</retEventoCTe></procEventoCTe>")) << e.XML;
}

// The author's CNPJ names the folder of a delivered event. An author with a CPF writes none:
// the CNPJ of a party inside the details (an EPEC's payer) was taken for it, and the event
// saved among that other company's files.
TEST(DistribuicaoSemServidor, AnEventByAPersonIsNotFiledUnderAPartysCNPJ) {
  const auto evento = [](const std::string& autor) {
    return std::string(kDecl) + "<procEventoCTe xmlns=\"" + kNS +
           "\" versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"" + kIdEvento +
           "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb>" + autor + "<chCTe>" + kChave +
           "</chCTe><tpEvento>110113</tpEvento><nSeqEvento>1</nSeqEvento><detEvento "
           "versaoEvento=\"3.00\"><evEPECCTe><descEvento>EPEC</descEvento><toma4><toma>3"
           "</toma><UF>SP</UF><CNPJ>99888777000166</CNPJ></toma4></evEPECCTe></detEvento>"
           "</infEvento></eventoCTe><retEventoCTe versao=\"3.00\"><infEvento><cStat>135"
           "</cStat><CNPJDest>55444333000122</CNPJDest><nProt>135260000000002</nProt>"
           "</infEvento></retEventoCTe></procEventoCTe>";
  };
  const struct {
    std::string autor;
    std::string cnpj;
  } casos[] = {
      {"<CPF>12345678909</CPF>", ""},
      {"<CNPJ>11222333000181</CNPJ>", "11222333000181"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.autor);
    const std::string zipado = EmGzipBase64(evento(c.autor));
    TRetDistDFeInt r;
    r.Leitor.Arquivo =
        "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>1</ultNSU><loteDistDFeInt>"
        "<docZip NSU=\"1\" schema=\"procEventoCTe_v3.00.xsd\">" +
        zipado + "</docZip></loteDistDFeInt></retDistDFeInt>";
    ASSERT_TRUE(r.LerXml());
    ASSERT_EQ(r.docZip.Count(), 1u);
    EXPECT_EQ(r.docZip.Items(0).Erro, "");
    EXPECT_EQ(r.docZip.Items(0).procEvento.CNPJ, c.cnpj);
    EXPECT_EQ(r.docZip.Items(0).procEvento.chCTe, kChave);
  }
}

// A delivered event whose dates another system wrote in another form (or left unreadable) is
// still read and saved, each date as well as it can be: read strictly, the whole event was set
// aside as a document that could not be read.
TEST(DistribuicaoSemServidor, AnEventWithDatesInOtherFormsIsStillReadAndNamed) {
  const rtl::TDateTime esperada = rtl::EncodeDateTime(2026, 12, 11, 9, 0, 5, 0);
  const struct {
    const char* data;
    rtl::TDateTime valor;
  } casos[] = {
      {"2026-12-11T09:00:05-03:00", esperada},
      {"2026-12-11T09:00:05Z", esperada},
      {"11/12/2026 09:00:05", esperada},
      {"2026-12-11", rtl::EncodeDate(2026, 12, 11)},
      {"2026-12-11T09:00-03:00", rtl::EncodeDate(2026, 12, 11)},
      {"2026-13-45T99:00:00-03:00", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.data);
    const std::string d = c.data;
    const std::string evento =
        std::string(kDecl) + "<procEventoCTe xmlns=\"" + kNS +
        "\" versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"" + kIdEvento +
        "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + kChave +
        "</chCTe><dhEvento>" + d +
        "</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><detEvento "
        "versaoEvento=\"3.00\"><evCancCTe><descEvento>Cancelamento</descEvento><nProt>"
        "135260000000001</nProt><xJust>Erro de digitação no valor</xJust><CTe><chCTe>" +
        kChave + "</chCTe><dhEmi>" + d + "</dhEmi><dhRecbto>" + d +
        "</dhRecbto></CTe></evCancCTe></detEvento></infEvento></eventoCTe><retEventoCTe "
        "versao=\"3.00\"><infEvento><cOrgao>35</cOrgao><cStat>135</cStat><tpEvento>110111"
        "</tpEvento><dhRegEvento>" +
        d +
        "</dhRegEvento><nProt>135260000000002</nProt></infEvento></retEventoCTe>"
        "</procEventoCTe>";
    TRetDistDFeInt r;
    r.Leitor.Arquivo =
        "<retDistDFeInt versao=\"1.00\"><cStat>138</cStat><ultNSU>1</ultNSU><loteDistDFeInt>"
        "<docZip NSU=\"1\" schema=\"procEventoCTe_v3.00.xsd\">" +
        EmGzipBase64(evento) + "</docZip></loteDistDFeInt></retDistDFeInt>";
    ASSERT_TRUE(r.LerXml());
    ASSERT_EQ(r.docZip.Count(), 1u);
    const TdocZipCollectionItem& item = r.docZip.Items(0);
    EXPECT_EQ(item.Erro, "");
    EXPECT_EQ(NomeArquivoDistribuicao(item), kIdEvento.substr(2) + "-procEventoCTe.xml");
    const TprocEvento& e = item.procEvento;
    EXPECT_EQ(e.tpEvento, fiscal::teCancelamento);
    EXPECT_EQ(e.detEvento.xJust, "Erro de digitação no valor");
    EXPECT_EQ(e.RetinfEvento.nProt, "135260000000002");
    for (const rtl::TDateTime lida :
         {e.dhEvento, e.detEvento.CTe.dhEmi, e.detEvento.CTe.dhRecbto, e.RetinfEvento.dhRegEvento})
      EXPECT_NEAR(lida, c.valor, 1e-6);
  }
}

}  // namespace
}  // namespace cte
