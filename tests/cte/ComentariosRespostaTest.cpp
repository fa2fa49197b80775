// Service answers written by another system that leaves old values commented out before the real
// ones: a comment is no content, whatever it holds ('>', a whole element, the answer's root).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/Consulta.h"
#include "cte/ConsultaCadastro.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/RetEventoCTe.h"
#include "cte/StatusServico.h"
#include "cte/ZefoCTe.h"

namespace cte {
namespace {

// A comment holding '>', a tag of its own and the old value, placed before the real content.
std::string Comentado(const std::string& velho) {
  // The '>' in the first words would end the comment early for a reader that looks for the next
  // '>' instead of '-->', and obs would then pass for a real element. The old value must not hold
  // "--", which XML forbids inside a comment.
  return "<!-- antes: a > b, <obs>x</obs> " + velho + " -->";
}

// Each case hands a reader its text through Leitor.Arquivo, runs the reading and joins the fields
// that matter with '|', so one comparison covers them all; "falhou" stands for a refused text. The
// commented-out values differ from the real ones, so a wrong result shows where it came from.
TEST(ComentariosResposta, EveryAnswerReaderTakesTheRealValueAfterACommentedOutOne) {
  const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  struct Caso {
    const char* nome;
    std::function<std::string(const std::string&)> ler;
    std::string texto;
    std::string esperado;
  } casos[] = {
      {"retConsStatServCte",
       [](const std::string& t) {
         // Two traps sit in this text: a whole commented-out answer ahead of the root, and an old
         // status inside the real root. Taking either would give 108 instead of 107.
         TRetConsStatServ r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.xMotivo : "falhou";
       },
       Comentado("<retConsStatServCte versao=\"1.00\"><cStat>108</cStat></retConsStatServCte>") +
           "<retConsStatServCte" + ns + " versao=\"3.00\"><tpAmb>2</tpAmb>" +
           Comentado("<cStat>108</cStat><xMotivo>Paralisado</xMotivo>") +
           "<cStat>107</cStat><xMotivo>Em operação</xMotivo></retConsStatServCte>",
       "107|Em operação"},
      {"retEnviCte",
       [](const std::string& t) {
         // The comment is the first thing inside infRec, so a search for the first nRec would
         // return 111111111111111 while the status 103 still looked right.
         TretEnvCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.infRec.nRec : "falhou";
       },
       "<retEnviCte" + ns + " versao=\"3.00\"><tpAmb>2</tpAmb><cStat>103</cStat>" + "<infRec>" +
           Comentado("<nRec>111111111111111</nRec>") +
           "<nRec>352000000000001</nRec></infRec></retEnviCte>",
       "103|352000000000001"},
      {"retConsReciCTe",
       [](const std::string& t) {
         // cStat occurs at two levels, 104 for the batch and 100 for the protocol, and the string
         // starts with the batch's. The count follows because a commented-out protCTe taken as
         // real would turn 1 into 2.
         TRetConsReciCTe r;
         r.Leitor.Arquivo = t;
         // Spelled as std::string because the lambda has a second return of that type, and a
         // deduced return type must be the same in both.
         if (!r.LerXML()) return std::string("falhou");
         std::string s = std::to_string(r.cStat) + "|" + std::to_string(r.ProtCTe.Count());
         for (int i = 0; i < r.ProtCTe.Count(); ++i) s += "|" + r.ProtCTe[i].nProt;
         return s;
       },
       "<retConsReciCTe" + ns + " versao=\"3.00\"><tpAmb>2</tpAmb><nRec>352000000000001</nRec>" +
           Comentado("<cStat>105</cStat>") + "<cStat>104</cStat><cUF>35</cUF>" +
           Comentado("<protCTe versao=\"3.00\"><infProt><cStat>204</cStat>"
                     "<nProt>100000000000000</nProt></infProt></protCTe>") +
           "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><cStat>100</cStat>"
           "<nProt>135200000000001</nProt></infProt></protCTe></retConsReciCTe>",
       "104|1|135200000000001"},
      {"retInutCTe",
       [](const std::string& t) {
         TRetInutCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.nProt : "falhou";
       },
       "<retInutCTe" + ns + " versao=\"3.00\"><infInut>" +
           Comentado("<cStat>241</cStat><nProt>999</nProt>") +
           "<tpAmb>2</tpAmb><cStat>102</cStat><cUF>35</cUF><ano>26</ano>"
           "<nProt>135200000000002</nProt></infInut></retInutCTe>",
       "102|135200000000002"},
      {"retConsSitCTe",
       [](const std::string& t) {
         // The outer cStat and the protocol's are both 100, so a wrong status can only come from
         // the first comment, as 217, and a wrong number from the second, as 100000000000000.
         TRetConsSitCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.protCTe().nProt : "falhou";
       },
       "<retConsSitCTe" + ns + " versao=\"3.00\"><tpAmb>2</tpAmb>" +
           Comentado("<cStat>217</cStat>") + "<cStat>100</cStat><cUF>35</cUF>" +
           Comentado("<protCTe versao=\"3.00\"><infProt><nProt>100000000000000</nProt>"
                     "</infProt></protCTe>") +
           "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><cStat>100</cStat>"
           "<nProt>135200000000003</nProt></infProt></protCTe></retConsSitCTe>",
       "100|135200000000003"},
      {"retCancCTe",
       [](const std::string& t) {
         // Id is an attribute of infCanc, so this case also checks that attributes are not read
         // from a commented-out tag, here ID1.
         TRetCancCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? r.Id + "|" + std::to_string(r.cStat) + "|" + r.nProt : "falhou";
       },
       "<retCancCTe" + ns + " versao=\"3.00\">" +
           Comentado("<infCanc Id=\"ID1\"><cStat>220</cStat><nProt>999</nProt></infCanc>") +
           "<infCanc Id=\"ID2\"><tpAmb>2</tpAmb><cStat>101</cStat><nProt>135200000000004</nProt>"
           "</infCanc></retCancCTe>",
       "ID2|101|135200000000004"},
      {"retConsCad",
       [](const std::string& t) {
         // This answer is in the nfe namespace, not the cte one held in ns, so its root is written
         // out in full. Two infCad groups stand in the text but one is in a comment, hence a count
         // of 1 and only the second name.
         TRetConsCad r;
         r.Leitor.Arquivo = t;
         if (!r.LerXML()) return std::string("falhou");
         std::string s = std::to_string(r.cStat) + "|" + std::to_string(r.InfCad.Count());
         for (size_t i = 0; i < r.InfCad.Count(); ++i) s += "|" + r.InfCad.Items(i).xNome;
         return s;
       },
       "<retConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infCons>" +
           Comentado("<cStat>259</cStat>") + "<cStat>111</cStat><UF>SP</UF>" +
           Comentado("<infCad><IE>1</IE><xNome>Empresa Antiga</xNome></infCad>") +
           "<infCad><IE>2</IE><xNome>Empresa Atual</xNome></infCad></infCons></retConsCad>",
       "111|1|Empresa Atual"},
      {"retDistDFeInt",
       [](const std::string& t) {
         TRetDistDFeInt r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.ultNSU + "|" + r.maxNSU + "|" +
                                 std::to_string(r.docZip.Count())
                           : "falhou";
       },
       "<retDistDFeInt" + ns + " versao=\"1.00\"><tpAmb>2</tpAmb>" +
           Comentado("<cStat>138</cStat><ultNSU>000000000000999</ultNSU>") +
           "<cStat>137</cStat><ultNSU>000000000000010</ultNSU>"
           "<maxNSU>000000000000010</maxNSU></retDistDFeInt>",
       "137|000000000000010|000000000000010|0"},
  };
  for (const Caso& c : casos) {
    // The trace names the failing case, and EXPECT lets the remaining ones run after it.
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.ler(c.texto), c.esperado) << c.texto;
  }
}

// The SOAP envelope of another server with a result commented out before the real one (an old
// answer left in, or a comment in the body holding the result's tag).
TEST(ComentariosResposta, TheResultElementIsNotTakenFromACommentOfTheEnvelope) {
  // A whole service runs here, not a lone reader: the result element must first be found in the
  // envelope and then the answer read from it. Resposta has to be set before Executar, since the
  // expected values come from it.
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeStatusServico_3.00=https://127.0.0.1:1/x\n",
                               "consStatServCte_v3.00.xsd");
  comp.Conf().WebServices().SetUF("SP");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TCTeStatusServico>>(*comp.cte);
  // Builds both the old and the real answer, so they differ only in cStat and xMotivo and not in
  // shape. The explicit std::string is needed because C strings cannot be joined with +.
  const auto ret = [](const char* cStat, const char* xMotivo) {
    return std::string(
               "<retConsStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" "
               "versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP-3</verAplic><cStat>") +
           cStat + "</cStat><xMotivo>" + xMotivo + "</xMotivo><cUF>35</cUF></retConsStatServCte>";
  };
  // The commented-out result has the same tag as the real one and comes first. Searching for the
  // first opening tag would report 108, and cutting from the first opening tag to the last closing
  // one would take in both.
  s->Resposta =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<!-- resposta antiga: <cteStatusServicoCTResult>" +
      ret("108", "Paralisado") +
      "</cteStatusServicoCTResult> -->"
      "<cteStatusServicoCTResult>" +
      ret("107", "Em operação") + "</cteStatusServicoCTResult></soap:Body></soap:Envelope>";
  EXPECT_TRUE(s->Executar()) << s->Msg;
  EXPECT_EQ(s->cStat, 107);
  EXPECT_EQ(s->xMotivo, "Em operação");
}

// A server that sends the whole answer as one CDATA section: the answer is read from it, while a
// text's CDATA section inside that answer stays text.
TEST(ComentariosResposta, AnAnswerSentAsACDATASectionIsRead) {
  // To an XML parser a CDATA section is character data, so the result element has a text and no
  // child elements; that text has to be read as a document of its own before cStat can be found.
  // Markup in the CDATA of a single field is the opposite case, and
  // MarkupInsideACDATASectionIsNoElement expects it to stay text.
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeStatusServico_3.00=https://127.0.0.1:1/x\n",
                               "consStatServCte_v3.00.xsd");
  comp.Conf().WebServices().SetUF("SP");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TCTeStatusServico>>(*comp.cte);
  s->Resposta =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<cteStatusServicoCTResult><![CDATA[<retConsStatServCte "
      "xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2</tpAmb>"
      "<verAplic>SP-3</verAplic><cStat>107</cStat><xMotivo>Em operação</xMotivo><cUF>35</cUF>"
      "</retConsStatServCte>]]></cteStatusServicoCTResult></soap:Body></soap:Envelope>";
  EXPECT_TRUE(s->Executar()) << s->Msg;
  EXPECT_EQ(s->cStat, 107);
  EXPECT_EQ(s->xMotivo, "Em operação");
}

// A saved voiding request of another system with an old range and signature commented out.
TEST(ComentariosResposta, ASavedVoidingIsReadWithoutItsComments) {
  // Request and answer lie in one procInutCTe, each with an infInut of its own. The Id, range and
  // signature must come from the request, and nProt from the answer, which the same call reads
  // into RetInutCTe.
  TinutCTe i;
  ASSERT_TRUE(i.LerXMLFromString(
      "<procInutCTe versao=\"3.00\"><inutCTe versao=\"3.00\"><!-- a > b <infInut Id=\"ID1\">"
      "<nCTIni>1</nCTIni><nCTFin>5</nCTFin></infInut> --><infInut Id=\"ID2\"><tpAmb>2</tpAmb>"
      "<cUF>35</cUF><nCTIni>10</nCTIni><nCTFin>20</nCTFin><xJust>Numeracao pulada por "
      "falha</xJust></infInut><!-- <Signature><SignatureValue>dmVsaG8=</SignatureValue>"
      "</Signature> --><Signature><SignatureValue>c2ln</SignatureValue></Signature></inutCTe>"
      "<retInutCTe versao=\"3.00\"><infInut><tpAmb>2</tpAmb><cStat>102</cStat>"
      "<nProt>135200000000005</nProt></infInut></retInutCTe></procInutCTe>"));
  // The old group holds ID1 and the range 1 to 5, so these three checks also catch a commented-out
  // group that is read only in part.
  EXPECT_EQ(i.ID, "ID2");
  EXPECT_EQ(i.nCTIni, 10);
  EXPECT_EQ(i.nCTFin, 20);
  EXPECT_EQ(i.signature.SignatureValue, "c2ln");
  EXPECT_EQ(i.RetInutCTe.nProt, "135200000000005");
}

// A text written as a CDATA section holding markup (an old status, a protocol number, a whole
// group) is that text: no answer reader takes the elements written inside it as the answer's.
TEST(ComentariosResposta, MarkupInsideACDATASectionIsNoElement) {
  // Unlike a comment, a CDATA section is content: its characters must reach the field unchanged,
  // while its tags must not count as elements. Dropping sections the way comments are dropped
  // would give the right statuses but lose the texts, which the verAplic and xNome cases check.
  const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  struct Caso {
    const char* nome;
    std::function<std::string(const std::string&)> ler;
    std::string texto;
    std::string esperado;
  } casos[] = {
      {"retConsStatServCte",
       [](const std::string& t) {
         // The first cStat in the raw text is the 107 inside verAplic. The expected string asks
         // for 108 from the real element and for verAplic with its tags kept letter by letter.
         TRetConsStatServ r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.verAplic : "falhou";
       },
       "<retConsStatServCte" + ns +
           " versao=\"3.00\"><tpAmb>2</tpAmb><verAplic><![CDATA[SP <cStat>107</cStat>]]>"
           "</verAplic><cStat>108</cStat><xMotivo>Paralisado</xMotivo></retConsStatServCte>",
       "108|SP <cStat>107</cStat>"},
      {"retEnviCte",
       [](const std::string& t) {
         // No real infRec exists in this answer, so nRec must stay empty while LerXml still
         // succeeds, which gives "215|". Reading the section's tags would report a receipt number
         // for a batch that got none.
         TretEnvCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.infRec.nRec : "falhou";
       },
       "<retEnviCte" + ns +
           " versao=\"3.00\"><tpAmb>2</tpAmb><cStat>215</cStat><xMotivo><![CDATA[Falha: "
           "<infRec><nRec>352000000000001</nRec></infRec>]]></xMotivo></retEnviCte>",
       "215|"},
      {"retConsReciCTe",
       [](const std::string& t) {
         TRetConsReciCTe r;
         r.Leitor.Arquivo = t;
         if (!r.LerXML()) return std::string("falhou");
         std::string s = std::to_string(r.cStat) + "|" + std::to_string(r.ProtCTe.Count());
         // Each protocol adds its own status too, because nProt is expected empty here: the 204 in
         // "104|1|204|" shows that the group was read and that only the number is absent.
         for (int i = 0; i < r.ProtCTe.Count(); ++i)
           s += "|" + std::to_string(r.ProtCTe[i].cStat) + "|" + r.ProtCTe[i].nProt;
         return s;
       },
       "<retConsReciCTe" + ns +
           " versao=\"3.00\"><tpAmb>2</tpAmb><nRec>352000000000001</nRec><cStat>104</cStat>"
           "<cUF>35</cUF><protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><cStat>204</cStat>"
           "<xMotivo><![CDATA[Duplicidade <nProt>135200000000001</nProt>]]></xMotivo>"
           "</infProt></protCTe></retConsReciCTe>",
       "104|1|204|"},
      {"retConsSitCTe",
       [](const std::string& t) {
         // The section in verAplic holds a status of 100 and a full protocol ahead of the real
         // 217. With no real protCTe, its cStat must read 0 and its nProt empty, hence "217|0|";
         // otherwise an unknown document would look authorised.
         TRetConsSitCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + std::to_string(r.protCTe().cStat) +
                                 "|" + r.protCTe().nProt
                           : "falhou";
       },
       "<retConsSitCTe" + ns +
           " versao=\"3.00\"><tpAmb>2</tpAmb><verAplic><![CDATA[<cStat>100</cStat>"
           "<protCTe versao=\"3.00\"><infProt><cStat>100</cStat><nProt>135200000000003</nProt>"
           "</infProt></protCTe>]]></verAplic><cStat>217</cStat><xMotivo>Rejeição: CT-e não "
           "consta na base de dados</xMotivo><cUF>35</cUF></retConsSitCTe>",
       "217|0|"},
      {"retInutCTe",
       [](const std::string& t) {
         // The status 102 and a protocol number stand in the section, inside the same infInut and
         // before the real 241. That answer has no nProt of its own, so the string ends in a bare
         // '|'.
         TRetInutCTe r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.nProt : "falhou";
       },
       "<retInutCTe" + ns +
           " versao=\"3.00\"><infInut><tpAmb>2</tpAmb><verAplic><![CDATA[<cStat>102</cStat>"
           "<nProt>135200000000002</nProt>]]></verAplic><cStat>241</cStat><cUF>35</cUF>"
           "</infInut></retInutCTe>",
       "241|"},
      {"retConsCad",
       [](const std::string& t) {
         // The section closes xNome and infCad and opens a second infCad. Matching tags by text
         // alone would see two groups; the right result is one group whose name holds all of that
         // markup.
         TRetConsCad r;
         r.Leitor.Arquivo = t;
         if (!r.LerXML()) return std::string("falhou");
         std::string s = std::to_string(r.cStat) + "|" + std::to_string(r.InfCad.Count());
         for (size_t i = 0; i < r.InfCad.Count(); ++i) s += "|" + r.InfCad.Items(i).xNome;
         return s;
       },
       "<retConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infCons>"
       "<cStat>111</cStat><UF>SP</UF><infCad><IE>2</IE><xNome><![CDATA[Empresa </xNome>"
       "</infCad><infCad><IE>3</IE><xNome>Fantasma]]></xNome></infCad></infCons></retConsCad>",
       "111|1|Empresa </xNome></infCad><infCad><IE>3</IE><xNome>Fantasma"},
      {"retDistDFeInt",
       [](const std::string& t) {
         TRetDistDFeInt r;
         r.Leitor.Arquivo = t;
         return r.LerXml() ? std::to_string(r.cStat) + "|" + r.ultNSU + "|" + r.maxNSU : "falhou";
       },
       "<retDistDFeInt" + ns +
           " versao=\"1.00\"><tpAmb>2</tpAmb><cStat>137</cStat><xMotivo><![CDATA[Nenhum "
           "documento <ultNSU>000000000000999</ultNSU>]]></xMotivo>"
           "<ultNSU>000000000000010</ultNSU><maxNSU>000000000000010</maxNSU></retDistDFeInt>",
       "137|000000000000010|000000000000010"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.ler(c.texto), c.esperado) << c.texto;
  }
}

// Answers of a writer that puts blanks in front of the '>' of its tags ("</protCTe >",
// "<cStat\t>") are read as their plain forms: the tag reader looked for the plain tags only, so
// a batch's receipt answer was read without its status and protocols (and a batch sent without
// its receipt number) and taken as read, a voided range was reported as not voided, an event's
// protocol was lost, the service status and a registry answer came empty and a distribution
// answer was refused.
TEST(ComentariosResposta, BlanksBeforeTheEndOfTagsChangeNoAnswer) {
  // Readers and texts are named first and paired in the table below. Texts are written in plain
  // form only; the loop at the end puts the blanks in, so one expected string serves the plain
  // text and all its variants.
  const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  const std::function<std::string(const std::string&)> recibo = [](const std::string& t) {
    TRetConsReciCTe r;
    r.Leitor.Arquivo = t;
    if (!r.LerXML()) return std::string("falhou");
    std::string s = std::to_string(r.cStat) + "|" + std::to_string(r.ProtCTe.Count());
    for (int i = 0; i < r.ProtCTe.Count(); ++i) s += "|" + r.ProtCTe[i].nProt;
    return s;
  };
  // Two protocols, so that a closing tag missed because of its blank shows up: if the groups were
  // merged or dropped, the count of 2 with both numbers in order would not hold.
  const std::string plano =
      "<retConsReciCTe" + ns +
      " versao=\"3.00\"><tpAmb>2</tpAmb><nRec>352000000000001</nRec><cStat>104</cStat><cUF>35"
      "</cUF><protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><cStat>100</cStat><nProt>"
      "135200000000001</nProt></infProt></protCTe><protCTe versao=\"3.00\"><infProt><tpAmb>2"
      "</tpAmb><cStat>100</cStat><nProt>135200000000002</nProt></infProt></protCTe>"
      "</retConsReciCTe>";
  // The receipt number is part of the string because a reading can succeed with status 103 and
  // still lose it, which would give "103|".
  const std::function<std::string(const std::string&)> envio = [](const std::string& t) {
    TretEnvCTe r;
    r.Leitor.Arquivo = t;
    return r.LerXml() ? std::to_string(r.cStat) + "|" + r.infRec.nRec : "falhou";
  };
  const std::string lote = "<retEnviCte" + ns +
                           " versao=\"3.00\"><tpAmb>2</tpAmb><cStat>103</cStat><infRec><nRec>"
                           "352000000000001</nRec></infRec></retEnviCte>";
  const std::function<std::string(const std::string&)> status = [](const std::string& t) {
    TRetConsStatServ r;
    r.Leitor.Arquivo = t;
    return r.LerXml() ? std::to_string(r.cStat) + "|" + r.xMotivo : "falhou";
  };
  const std::function<std::string(const std::string&)> inutilizacao = [](const std::string& t) {
    TRetInutCTe r;
    r.Leitor.Arquivo = t;
    return r.LerXml() ? std::to_string(r.cStat) + "|" + r.nProt + "|" + std::to_string(r.nCTIni) +
                            "-" + std::to_string(r.nCTFin)
                      : "falhou";
  };
  const std::function<std::string(const std::string&)> inutilizacaoSalva =
      [](const std::string& t) {
        // TinutCTe takes the text as an argument instead of through Leitor. The range comes from
        // the request and cStat and nProt from the nested answer, so both halves must survive the
        // blanks.
        TinutCTe i;
        if (!i.LerXMLFromString(t)) return std::string("falhou");
        return std::to_string(i.nCTIni) + "-" + std::to_string(i.nCTFin) + "|" +
               std::to_string(i.RetInutCTe.cStat) + "|" + i.RetInutCTe.nProt;
      };
  const std::function<std::string(const std::string&)> evento = [](const std::string& t) {
    // This answer has infEvento directly under its root, with no list around it, and is still
    // expected as one item of retEvento, giving "1|135|135200000000006".
    TRetEventoCTe r;
    r.Leitor.Arquivo = t;
    if (!r.LerXml()) return std::string("falhou");
    std::string s = std::to_string(r.retEvento.Count());
    for (int i = 0; i < r.retEvento.Count(); ++i)
      s += "|" + std::to_string(r.retEvento.Items(i).RetInfEvento().cStat) + "|" +
           r.retEvento.Items(i).RetInfEvento().nProt;
    return s;
  };
  const std::function<std::string(const std::string&)> cancelamento = [](const std::string& t) {
    TRetCancCTe r;
    r.Leitor.Arquivo = t;
    return r.LerXml() ? r.Id + "|" + std::to_string(r.cStat) + "|" + r.nProt : "falhou";
  };
  const std::function<std::string(const std::string&)> cadastro = [](const std::string& t) {
    TRetConsCad r;
    r.Leitor.Arquivo = t;
    if (!r.LerXML()) return std::string("falhou");
    std::string s = std::to_string(r.cStat) + "|" + std::to_string(r.InfCad.Count());
    for (size_t i = 0; i < r.InfCad.Count(); ++i) s += "|" + r.InfCad.Items(i).xNome;
    return s;
  };
  const std::function<std::string(const std::string&)> distribuicao = [](const std::string& t) {
    // Blanks may be passed over to find the fields, but the kept XML must equal the input byte for
    // byte; otherwise "alterada" comes back and the case fails even when the numbers are right.
    TRetDistDFeInt r;
    r.Leitor.Arquivo = t;
    if (!r.LerXml()) return std::string("falhou");
    // The answer is kept as it came.
    if (r.XML != t) return std::string("alterada");
    return std::to_string(r.cStat) + "|" + r.ultNSU + "|" + r.maxNSU;
  };
  const std::string infInut =
      "<infInut><tpAmb>2</tpAmb><cStat>102</cStat><cUF>35</cUF><ano>26</ano><CNPJ>"
      "12345678000190</CNPJ><mod>57</mod><serie>1</serie><nCTIni>10</nCTIni><nCTFin>20</nCTFin>"
      "<nProt>135200000000005</nProt></infInut>";
  const struct {
    std::function<std::string(const std::string&)> ler;
    std::string texto, esperado;
  } casos[] = {
      {recibo, plano, "104|2|135200000000001|135200000000002"},
      {envio, lote, "103|352000000000001"},
      {status,
       "<retConsStatServCte" + ns +
           " versao=\"3.00\"><tpAmb>2</tpAmb><cStat>107</cStat><xMotivo>Em operação</xMotivo>"
           "<cUF>35</cUF></retConsStatServCte>",
       "107|Em operação"},
      {inutilizacao, "<retInutCTe" + ns + " versao=\"3.00\">" + infInut + "</retInutCTe>",
       "102|135200000000005|10-20"},
      {inutilizacaoSalva,
       "<procInutCTe versao=\"3.00\"" + ns +
           "><inutCTe versao=\"3.00\"><infInut Id=\"ID2\"><tpAmb>2</tpAmb><nCTIni>10</nCTIni>"
           "<nCTFin>20</nCTFin></infInut></inutCTe><retInutCTe versao=\"3.00\">" +
           infInut + "</retInutCTe></procInutCTe>",
       "10-20|102|135200000000005"},
      {evento,
       "<retEventoCTe" + ns +
           " versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><cOrgao>35</cOrgao><cStat>135</cStat>"
           "<xMotivo>Evento registrado</xMotivo><tpEvento>110111</tpEvento><nSeqEvento>1"
           "</nSeqEvento><nProt>135200000000006</nProt></infEvento></retEventoCTe>",
       "1|135|135200000000006"},
      {cancelamento,
       "<retCancCTe" + ns +
           " versao=\"3.00\"><infCanc Id=\"ID2\"><tpAmb>2</tpAmb><cStat>101</cStat><nProt>"
           "135200000000004</nProt></infCanc></retCancCTe>",
       "ID2|101|135200000000004"},
      {cadastro,
       "<retConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infCons>"
       "<cStat>111</cStat><UF>SP</UF><infCad><IE>2</IE><xNome>Empresa Atual</xNome></infCad>"
       "</infCons></retConsCad>",
       "111|1|Empresa Atual"},
      {distribuicao,
       "<retDistDFeInt" + ns +
           " versao=\"1.00\"><tpAmb>2</tpAmb><cStat>137</cStat><ultNSU>000000000000010"
           "</ultNSU><maxNSU>000000000000010</maxNSU></retDistDFeInt>",
       "137|000000000000010|000000000000010"},
  };
  for (const auto& c : casos) {
    // ASSERT ends the whole test here, since a failure with blanks would say nothing about blanks
    // if the plain text already failed.
    ASSERT_EQ(c.ler(c.texto), c.esperado);
    for (const char* branco : {" ", "\t", "\r\n"}) {
      // PrintToString escapes the blank, so a tab shows as \t in the trace instead of as empty
      // space.
      SCOPED_TRACE(testing::PrintToString(std::string(branco)));
      // Every tag but the ones ending in an attribute's quote gets the blank.
      std::string t = c.texto;
      // In these texts '>' occurs only as the end of a tag, and no tag closes itself. A new text
      // must keep to that, because a blank put into "/>" would give "/ >", which is not XML.
      for (size_t p = t.find('>'); p != std::string::npos; p = t.find('>', p + 1)) {
        // Every text starts with '<', so p is at least 1 and p - 1 is in range. The opening
        // protCTe, which ends in its versao, is left alone, while the nProt tags get the blank.
        if (t[p - 1] == '"') continue;
        t.insert(p, branco);
        // Puts p back on the '>' that the insertion pushed right, so the search goes on behind it.
        // With '>' at 10 and the two characters of "\r\n", p becomes 12 and the search resumes at
        // 13; without this step the same '>' would be found again and the loop would never end.
        p += std::strlen(branco);
      }
      EXPECT_EQ(c.ler(t), c.esperado) << t;
    }
  }
}

}  // namespace
}  // namespace cte
