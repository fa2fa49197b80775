// A processed CT-e OS written by another system, in each of the forms such systems write, loaded
// by the component, checked against the layout's schemas and wrapped again with its protocol.
#include <gtest/gtest.h>

#include <string>

#include "CTeTeste.h"
#include "cte/CTeProcessado.h"
#include "cte/Conhecimentos.h"
#include "tests/fiscal/CTeOSOutrosSistemas.h"
#include "tests/support/TestSupport.h"

namespace cte {
namespace {

using namespace fiscal::test;

// The document with the characters the layout's texts cannot hold (the dash and those beyond
// U+00FF) taken out.
std::string NoLayout(std::string xml) {
  for (const std::string fora : {" 😀", " 𝄞"})
    for (size_t p = xml.find(fora); p != std::string::npos; p = xml.find(fora))
      xml.erase(p, fora.size());
  for (size_t p = xml.find("–"); p != std::string::npos; p = xml.find("–")) xml.replace(p, 3, "-");
  return xml;
}

// The protocol element of the text, as the answer of a consultation hands it over.
std::string Protocolo(const std::string& xml) {
  const size_t inicio = xml.find("<protCTe");
  const size_t fim = xml.find("</protCTe>");
  return xml.substr(inicio, fim + 10 - inicio);
}

TEST(CTeOSOutrosSistemas, EachFormLoadsValidatesAndIsWrappedWithItsProtocol) {
  const std::string pacote = teste::Compartilhado("schemas/PL_CTe_300a");
  EXIGIR_COMPARTILHADO(pacote);
  for (const auto& forma : kFormasOS) {
    SCOPED_TRACE(forma.nome);
    const std::string original = NoLayout(CTeOSProcessado(3));
    const std::string texto = forma.forma(original);
    teste::Componente k;
    k.Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    k.Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    k.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
    k.Conf().Geral().SetVersaoDF(fiscal::ve300);
    k.Conf().Arquivos().SetPathSchemas(pacote);
    TConhecimentos& col = k.cte->Conhecimentos();
    ASSERT_TRUE(col.LoadFromString(texto));
    ASSERT_EQ(col.Count(), 1);
    Conhecimento& c = col.Items(0);
    EXPECT_EQ(c.NumID(), kChaveOS);
    EXPECT_EQ(c.CTe().toma().xNome, "João da Conceição");
    EXPECT_EQ(c.CTe().Compl().xEmi, "Zé");
    EXPECT_EQ(c.CTe().infCTeNorm().rodoOS().veic().prop().xNome, "Locadora Três Irmãos");
    EXPECT_EQ(c.CTe().procCTe().nProt, "135240000007777");
    EXPECT_TRUE(c.Confirmado());
    EXPECT_NO_THROW(c.Validar()) << c.ErroValidacaoCompleto();

    // Consulted again, the document is wrapped with the protocol of the answer.
    std::string processado;
    ASSERT_NO_THROW(processado = GerarCTeProcessado(texto, Protocolo(original), "3.00"));
    // A document under a prefix goes in an envelope of its prefix.
    const bool prefixado = texto.find("<cte:CTeOS ") != std::string::npos;
    EXPECT_NE(processado.find(prefixado ? "<cte:cteOSProc " : "<cteOSProc "), std::string::npos)
        << processado;
    testsupport::ScratchDir pasta;
    testsupport::WriteFile(pasta / "proc.xml", processado);
    const auto xmllint = testsupport::RunCommand(
        "xmllint --noout --schema " + testsupport::Quote(pacote + "/procCTeOS_v3.00.xsd") + " " +
        testsupport::Quote(pasta / "proc.xml"));
    EXPECT_EQ(xmllint.status, 0) << xmllint.output;
  }
}

}  // namespace
}  // namespace cte
