// A consultation answer with more processed events than are read: what is kept and saved is
// bounded like what is parsed. (How the time and memory grow with the answer's size is measured
// by bench/ConsultaBench.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/Consulta.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "platform/rtl/DateTime.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace cte {
namespace {

using teste::Ocorrencias;

// Feeds the consultation a scripted answer with 2500 events, more than the 1000 read, and checks
// that one limit holds in three places: the collection of events, the combined text in RetCTeDFe
// and the "-CTeDFe.xml" file on disk. The document, the protocol and each event carry the same
// key, since an answer naming another key makes the call fail before anything is kept.
TEST(ConsultaGrande, AtMostTheEventsReadAreKeptAndSaved) {
  teste::Componente comp;
  teste::ConfigurarConsultaSemServidor(comp);
  comp.Conf().Arquivos().Salvar = true;
  comp.Conf().Arquivos().SalvarApenasCTeProcessados = false;
  const std::string chave = fiscal::ComporChaveAcesso(
      35, fiscal::test::kCnpjEmit, 1, rtl::EncodeDate(2018, 12, 1), 123, 1, 12345678, 57);
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  c.SetXMLOriginal("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + chave +
                   "\" versao=\"3.00\"/></CTe>");
  c.CTe().infCTe().Id = "CTe" + chave;
  auto s = CriarServico<teste::Roteirizado<TCTeConsulta>>(*comp.cte, comp.cte->Conhecimentos());
  s->SetCTeChave(chave);

  constexpr int kEventos = 2500;
  // Restates the reader's limit, so it must change with it; kEventos has to stay above it or
  // nothing is cut off.
  constexpr size_t kLidos = 1000;
  std::string eventos;
  // Each event sits in two nested procEventoCTe groups, and its nProt is its index, which lets the
  // last one kept be recognised.
  for (int i = 0; i < kEventos; ++i)
    eventos += "<procEventoCTe versao=\"3.00\"><procEventoCTe><eventoCTe><infEvento Id=\"ID" +
               std::to_string(i) + "\"><chCTe>" + chave +
               "</chCTe><tpEvento>110110</tpEvento></infEvento></eventoCTe><retEventoCTe>"
               "<infEvento><cStat>135</cStat><tpEvento>110110</tpEvento><nProt>" +
               std::to_string(i) +
               "</nProt></infEvento></retEventoCTe></procEventoCTe>"
               "</procEventoCTe>";
  s->Resposta =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x"
      "</verAplic><cStat>100</cStat><xMotivo>ok</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\">"
      "<infProt Id=\"CTe1\"><tpAmb>2</tpAmb><chCTe>" +
      chave +
      "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>1</nProt><cStat>100</cStat>"
      "<xMotivo>ok</xMotivo></infProt></protCTe>" +
      eventos + "</retConsSitCTe></cteConsultaCTResult></soap:Body></soap:Envelope>";
  ASSERT_TRUE(s->Executar());

  EXPECT_EQ(s->procEventoCTe().Count(), static_cast<int>(kLidos));
  // Only the inner group matches, as the outer one has a versao attribute, so each event counts
  // once.
  EXPECT_EQ(Ocorrencias(s->RetCTeDFe, "<procEventoCTe><eventoCTe>"), kLidos);
  // The last one kept is the last one read, whole.
  const std::string ultimo = "<nProt>" + std::to_string(kLidos - 1) + "</nProt>";
  EXPECT_NE(s->RetCTeDFe.find(ultimo + "</infEvento></retEventoCTe></procEventoCTe>"),
            std::string::npos);
  // The text must end there: three closing tags of 16 characters plus the 9 of "</CTeDFe>" make
  // 57.
  EXPECT_EQ(s->RetCTeDFe.rfind("</procEventoCTe></procEventoCTe></procEventoCTe></CTeDFe>"),
            s->RetCTeDFe.size() - 57);

  std::string salvo;
  // Searches every subfolder; if no file has the name, salvo stays empty and the count below fails
  // with 0.
  for (const auto& e : std::filesystem::recursive_directory_iterator(comp.pasta.Path()))
    if (e.path().filename() == chave + "-CTeDFe.xml") salvo = testsupport::ReadFile(e.path());
  EXPECT_EQ(Ocorrencias(salvo, "<procEventoCTe><eventoCTe>"), kLidos);
}

}  // namespace
}  // namespace cte
