// What a failed call says about an answer without a readable result: the defect by kind, the
// SOAP fault's reason in both SOAP versions, and bounds on what a hostile server sends.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dfe/RespostaSoap.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

const std::vector<std::string> kElementos{"cteRecepcaoLoteResult", "cteRecepcaoOSResult"};

TEST(RespostaSoap, EachKindOfAnswerGetsItsDefect) {
  struct Caso {
    const char* nome;
    std::string resposta;
    int http;
    std::string defeito;
  } casos[] = {
      {"empty", "", 200, "resposta vazia (HTTP 200)"},
      {"blanks and a byte-order mark", "\xEF\xBB\xBF \r\n\t", 200, "resposta vazia (HTTP 200)"},
      {"plain text", "Service Unavailable", 503, "resposta não é XML (HTTP 503)"},
      {"HTML", "<!DOCTYPE html><html><body>Manutenção</body></html>", 200,
       "resposta não é XML (HTTP 200)"},
      {"HTML without doctype", "  <HTML><p>x</p></HTML>", 0, "resposta não é XML"},
      {"SOAP 1.2 fault",
       "<env:Envelope xmlns:env=\"e\"><env:Body><env:Fault><env:Code><env:Value>env:Receiver"
       "</env:Value></env:Code><env:Reason><env:Text xml:lang=\"pt\">Serviço &lt;parado&gt;"
       "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>",
       500, "SOAP Fault: Serviço <parado> (HTTP 500)"},
      {"SOAP 1.1 fault",
       "<s:Envelope><s:Body><s:Fault><faultcode>s:Server</faultcode><faultstring> Timeout "
       "</faultstring></s:Fault></s:Body></s:Envelope>",
       500, "SOAP Fault: Timeout (HTTP 500)"},
      {"fault without reason", "<Envelope><Body><Fault/></Body></Envelope>", 500,
       "SOAP Fault: (sem motivo) (HTTP 500)"},
      {"result element empty",
       "<soap:Envelope><soap:Body><cteRecepcaoLoteResult xmlns=\"x\"></cteRecepcaoLoteResult>"
       "</soap:Body></soap:Envelope>",
       200, "resposta com o elemento cteRecepcaoLoteResult vazio (HTTP 200)"},
      {"result element prefixed and self-closed",
       "<soap:Envelope><soap:Body><ns2:cteRecepcaoOSResult/></soap:Body></soap:Envelope>", 200,
       "resposta com o elemento cteRecepcaoOSResult vazio (HTTP 200)"},
      {"a longer name is not the element",
       "<soap:Envelope><soap:Body><cteRecepcaoLoteResultado>1</cteRecepcaoLoteResultado>"
       "</soap:Body></soap:Envelope>",
       200, "resposta sem o elemento cteRecepcaoLoteResult ou cteRecepcaoOSResult (HTTP 200)"},
      {"no element", "<soap:Envelope><soap:Body/></soap:Envelope>", 200,
       "resposta sem o elemento cteRecepcaoLoteResult ou cteRecepcaoOSResult (HTTP 200)"},
      // Comments of another server (a fault or result left commented out, a comment holding
      // '>' or "<html>") are no content.
      {"fault commented out before the real one",
       "<s:Envelope><s:Body><!-- <s:Fault><faultstring>Antigo</faultstring></s:Fault> -->"
       "<s:Fault><faultstring>Atual</faultstring></s:Fault></s:Body></s:Envelope>",
       500, "SOAP Fault: Atual (HTTP 500)"},
      {"fault only in a comment",
       "<s:Envelope><s:Body><!-- a > b <s:Fault><faultstring>Antigo</faultstring></s:Fault> -->"
       "<cteRecepcaoLoteResult/></s:Body></s:Envelope>",
       200, "resposta com o elemento cteRecepcaoLoteResult vazio (HTTP 200)"},
      {"result element only in a comment",
       "<s:Envelope><s:Body><!-- <cteRecepcaoLoteResult>1</cteRecepcaoLoteResult> -->"
       "</s:Body></s:Envelope>",
       200, "resposta sem o elemento cteRecepcaoLoteResult ou cteRecepcaoOSResult (HTTP 200)"},
      {"a comment naming html", "<!-- gerado sem <html> --><s:Envelope><s:Body/></s:Envelope>", 200,
       "resposta sem o elemento cteRecepcaoLoteResult ou cteRecepcaoOSResult (HTTP 200)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(DefeitoResposta(c.resposta, kElementos, c.http), c.defeito);
  }
  EXPECT_EQ(MotivoSoapFault("<soap:Envelope><soap:Body><r/></soap:Body></soap:Envelope>"), "");
  // "Fault" inside another name is no fault.
  EXPECT_EQ(MotivoSoapFault("<a><FaultCount>1</FaultCount></a>"), "");
}

TEST(RespostaSoap, AHostileReasonIsCutWithoutSplittingACharacter) {
  std::string longo;
  for (int i = 0; i < 2000; ++i) longo += "ç";
  const std::string motivo =
      MotivoSoapFault("<Fault><Reason><Text>" + longo + "</Text></Reason></Fault>");
  ASSERT_LE(motivo.size(), 303u);
  EXPECT_EQ(motivo.substr(motivo.size() - 3), "...");
  const std::string corpo = motivo.substr(0, motivo.size() - 3);
  EXPECT_EQ(corpo.size() % 2, 0u);
  EXPECT_EQ(corpo, longo.substr(0, corpo.size()));
  // Unclosed and truncated answers give what they hold, never more.
  EXPECT_EQ(MotivoSoapFault("<Fault><Reason><Text>sem fim"), "sem fim");
  EXPECT_EQ(MotivoSoapFault("<Fault><Reason><Text"), "(sem motivo)");
  EXPECT_EQ(MotivoSoapFault("<Fault"), "");
}

// Tags are found alike whatever the process's locale: under an 8-bit desktop one, bytes of
// accented letters (in UTF-8 or Windows-1252) before a colon were taken for a prefix, so the
// same answer read as a SOAP fault there and as an answer without its element elsewhere.
TEST(RespostaSoap, TagsAreFoundAlikeInEveryLocale) {
  const std::string respostas[] = {
      "<\xEA:Envelope><\xEA:Body><\xEA:Fault><faultstring>parado</faultstring></\xEA:Fault>"
      "</\xEA:Body></\xEA:Envelope>",
      "<\xC3\xAA:Fault><\xC3\xAA:Reason><\xC3\xAA:Text>parado</\xC3\xAA:Text></\xC3\xAA:Reason>"
      "</\xC3\xAA:Fault>",
      "<r><a\xB5:cteRecepcaoLoteResult/></r>",
      "<s:Envelope><s:Body><s:Fault><faultstring>ascii</faultstring></s:Fault></s:Body>"
      "</s:Envelope>",
  };
  std::vector<std::string> defeitos, motivos;
  for (const std::string& r : respostas) {
    defeitos.push_back(DefeitoResposta(r, kElementos, 500));
    motivos.push_back(MotivoSoapFault(r));
  }
  EXPECT_EQ(defeitos.back(), "SOAP Fault: ascii (HTTP 500)");
  testsupport::ScopedLatin1Ctype latin1;
  TRELM_REQUIRE_LATIN1_CTYPE(latin1);
  ASSERT_NE(std::isalpha(0xEA), 0);  // the locale is in force
  for (size_t i = 0; i < std::size(respostas); ++i) {
    EXPECT_EQ(DefeitoResposta(respostas[i], kElementos, 500), defeitos[i]) << i;
    EXPECT_EQ(MotivoSoapFault(respostas[i]), motivos[i]) << i;
  }
}

}  // namespace
}  // namespace dfe
